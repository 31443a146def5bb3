// Where a process's memory goes, from /proc: the smaps rollup (PSS split into
// anonymous, file-backed and shared memory) and each mapping's PSS, grouped
// into what the mapping is (a library, the heap, fonts, ...). Linux only.
//
// PSS divides a page shared by several processes among all of them, other
// programs' included: while another WebKit program runs, ours looks smaller.
// The "own PSS" divides each page only among the measured program's own
// processes (read from /proc/<pid>/pagemap, which needs root): what the
// program costs alone, whatever else runs on the machine.
import { closeSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';
import { basename } from 'node:path';

// Pids of the direct children of `pid`.
function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// `pid` and all its descendants.
export function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

// Pids of running processes with this name.
export function named(comm) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() === comm) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// A name for the process: its command name, and for chromium's helpers the
// kind given on their command line (renderer, gpu-process, zygote...).
function label(pid) {
  const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  // Chromium rewrites its command line as one string.
  const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  const type = /--type=([\w-]+)/.exec(cmdline)?.[1];
  return type ? `${comm} ${type}` : comm;
}

// The smaps rollup in KiB: rss, pss, pssAnon, pssFile, pssShmem.
export function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  return {
    rss: field('Rss'),
    pss: field('Pss'),
    pssAnon: field('Pss_Anon'),
    pssFile: field('Pss_File'),
    pssShmem: field('Pss_Shmem'),
  };
}

// What a mapping is, by its name in /proc/<pid>/smaps.
const KINDS = [
  ['WebKit', /^libwebkit2gtk|^libwebkitgtk|^WebKit(Web|Network)Process$/],
  ['JavaScriptCore', /^libjavascriptcoregtk/],
  ['GL driver (Mesa, LLVM)', /^libLLVM|_dri\.so|^libEGL_mesa|^libGLX_mesa|^libglapi|^libgallium|^libdrm|^libz3|^libvulkan|^libelf|^libsensors/],
  ['speech synthesis (flite)', /^libflite/],
  ['GTK, GDK, cairo, pango, fonts code', /^lib(gtk|gdk|cairo|pango|harfbuzz|freetype|fontconfig|pixman|atk|epoxy|X|xcb|rsvg|gdk_pixbuf)/],
  ['GStreamer and codecs', /^lib(gst|aom|dav1d|rav1e|SvtAv1|vpx|x26|openh264|yuv|orc|avif|jxl|webp|jpeg|png|lcms|woff|brotli|opus|vorbis|ogg|asound|pulse)/],
  ['ICU data and code', /^libicu/],
  ['TLS, HTTP, crypto', /^lib(ssl|crypto|gnutls|curl|soup|nghttp|psl|gcrypt|hogweed|nettle|p11|tasn1|idn|ssh|krb5|k5crypto|gssapi|ldap|sasl|secret)/],
  ['font files and caches', /\.(ttf|otf|ttc|pfb)$|\.cache-\d+$|^fonts?\.|fontconfig/],
  ['icon and MIME caches, themes, locale', /icon-theme\.cache|mime\.cache|\.gresource$|locale-archive|gconv|\.mo$|^gschemas\.compiled$/],
  ['C and C++ runtime', /^(libc|libm|libstdc\+\+|libgcc_s|ld-linux|libpthread|libdl|librt)[-.]/],
  ['heap (malloc)', /^\[heap\]$/],
  ['anonymous (JS heap, bmalloc, buffers)', /^\[anon|^$|^\[stack|^\[vdso|^\[vvar|^\[vsyscall/],
  ['shared memory (window bitmaps)', /^SYSV|^memfd:|^\/dev\/shm|^\/memfd:|\(deleted\)$/],
];

export function kindOf(name) {
  for (const [kind, pattern] of KINDS) if (pattern.test(name)) return kind;
  return /\.so[.\d]*$/.test(name) ? 'other libraries' : name.startsWith('/') ? 'other files' : 'program and other mappings';
}

// PSS in KiB of each mapping name, summed over the process's mappings.
export function mappings(pid) {
  const out = new Map();
  let name = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const path = head[1].trim();
      name = path.startsWith('/') ? basename(path) : path;
      continue;
    }
    const pss = /^Pss:\s+(\d+)/.exec(line);
    if (pss && name !== null) out.set(name, (out.get(name) ?? 0) + Number(pss[1]));
  }
  return out;
}

// The resident pages of a process (their page frame numbers) by mapping
// name, read from the mappings that have any.
function residentPages(pid) {
  const pages = new Map();
  const ranges = [];
  let range = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const path = head[3].trim();
      range = [parseInt(head[1], 16), parseInt(head[2], 16), path.startsWith('/') ? basename(path) : path];
      continue;
    }
    const rss = /^Rss:\s+(\d+)/.exec(line);
    if (rss && range && Number(rss[1]) > 0) ranges.push(range);
  }
  const fd = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    const chunk = Buffer.alloc(8 * 65536);
    const words = new Uint32Array(chunk.buffer, chunk.byteOffset, chunk.length / 4);
    for (const [start, end, name] of ranges) {
      if (!pages.has(name)) pages.set(name, []);
      const list = pages.get(name);
      for (let page = start / 4096; page < end / 4096; page += 65536) {
        const count = Math.min(65536, end / 4096 - page);
        const got = readSync(fd, chunk, 0, count * 8, page * 8) / 8;
        for (let i = 0; i < got; i++) {
          const high = words[2 * i + 1];
          // bit 63: present; bits 0-54: the page frame number
          if (high & 0x80000000) list.push((high & 0x7fffff) * 2 ** 32 + words[2 * i]);
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return pages;
}

// The PSS in KiB of each mapping name of each process, counting only the
// sharing among `pids`; none when pagemap cannot be read (not root).
export function ownPss(pids) {
  const perProcess = new Map();
  try {
    for (const pid of pids) perProcess.set(pid, residentPages(pid));
  } catch {
    return null;
  }
  const sharers = new Map();
  for (const byName of perProcess.values()) {
    const seen = new Set();
    for (const pages of byName.values()) for (const pfn of pages) seen.add(pfn);
    for (const pfn of seen) sharers.set(pfn, (sharers.get(pfn) ?? 0) + 1);
  }
  const out = new Map();
  for (const [pid, byName] of perProcess) {
    const kibs = new Map();
    for (const [name, pages] of byName) {
      let kib = 0;
      for (const pfn of pages) kib += 4 / sharers.get(pfn);
      kibs.set(name, kib);
    }
    out.set(pid, kibs);
  }
  return out;
}

// Other programs' processes that map WebKit's libraries or chromium (their
// sharing makes the PSS of ours look smaller). The X server, which maps the
// GL driver as the page's process does, is part of every run and not named.
export function othersSharing(ours) {
  const mine = new Set(ours);
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || mine.has(Number(entry))) continue;
    try {
      const maps = readFileSync(`/proc/${entry}/maps`, 'utf8');
      if (/libwebkit2gtk|libjavascriptcoregtk|\/chromium\/chromium/.test(maps)) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// Memory of a process tree and any helpers started outside it: per process
// its label, rollup, own PSS, the own PSS (else the PSS) of each kind of
// mapping and its biggest mappings; and the other processes that shared
// WebKit's libraries meanwhile.
export function measure(pid, helpers = [], program = null) {
  const processes = [];
  const pids = [...tree(pid), ...helpers];
  const own = ownPss(pids);
  for (const p of pids) {
    try {
      const maps = own?.get(p) ?? mappings(p);
      const kinds = new Map();
      for (const [name, kib] of maps) {
        // The program's own file, whatever it is called.
        const kind = program && name === program ? 'program' : kindOf(name);
        kinds.set(kind, (kinds.get(kind) ?? 0) + kib);
      }
      const biggest = [...maps].sort((a, b) => b[1] - a[1]);
      const ownTotal = own ? [...maps.values()].reduce((t, kib) => t + kib, 0) : NaN;
      processes.push({ pid: p, label: label(p), ...rollup(p), ownPss: ownTotal, kinds, biggest });
    } catch {
      // gone meanwhile
    }
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { processes, rss: sum('rss'), pss: sum('pss'), ownPss: sum('ownPss'), others: othersSharing(pids) };
}
