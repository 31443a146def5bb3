// Where a process's memory goes, from /proc: the smaps rollup (PSS split into
// anonymous, file-backed and shared memory) and each mapping's PSS, grouped
// into what the mapping is (a library, the heap, fonts, ...). Linux only.
import { readFileSync, readdirSync } from 'node:fs';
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

// Memory of a process tree and any helpers started outside it: per process
// its label, rollup, the PSS of each kind of mapping and its biggest mappings.
export function measure(pid, helpers = [], program = null) {
  const processes = [];
  for (const p of [...tree(pid), ...helpers]) {
    try {
      const maps = mappings(p);
      const kinds = new Map();
      for (const [name, kib] of maps) {
        // The program's own file, whatever it is called.
        const kind = program && name === program ? 'program' : kindOf(name);
        kinds.set(kind, (kinds.get(kind) ?? 0) + kib);
      }
      const biggest = [...maps].sort((a, b) => b[1] - a[1]);
      processes.push({ pid: p, label: label(p), ...rollup(p), kinds, biggest });
    } catch {
      // gone meanwhile
    }
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { processes, rss: sum('rss'), pss: sum('pss') };
}
