// Reading writing samples: a 5 MB mailbox of 1,000 mails (the user's and
// others', with quoted replies, signatures, HTML and quoted-printable bodies)
// written to a temporary folder, then read from the file and measured. Prints
// the time of each run and the best; the goal is under 300 ms.
// Then the voice check of a 5 KB draft against the habits measured there:
// the goal is under 1 ms a draft. Then mailboxes of 27 and 60 MB of tiny mails
// (bare "From " lines, one-line mails from others), read from memory; the goal
// is a few seconds for 60 MB. Then learning's own work on large input
// (reading a paste, measuring it, building the provider's request), each in
// a child process so that its peak memory is its own: 60 MB of text in one
// message, and 61,440 one-word messages; the goal is a few seconds and a
// few times the input's size, with the request's samples within 60 KB.

#include "platform/tempdirs.hpp"
#include "samples/samples.hpp"
#include "voice/habits.hpp"
#include "voice/learn.hpp"
#include "voice/measure.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace rillo;

constexpr int kMails = 1000;
constexpr std::size_t kMailboxBytes = 5u * 1024u * 1024u;

constexpr const char* kSentences[] = {
    "Thanks for the update, I've read it twice and it looks solid.",
    "Can we move the review to Thursday afternoon?",
    "I'm not sure the numbers add up yet, let's check them together.",
    "The beta goes out on Friday unless something breaks!",
    "Could you send me the latest draft when you get a chance?",
    "We'll need sign-off from legal before we announce anything.",
    "Quick note: the login bug is fixed on staging.",
    "That's great news \xF0\x9F\x8E\x89 well done everyone.",
};

// A deterministic stream of small numbers, so every run reads the same mailbox.
struct Lcg {
  std::uint32_t state = 12345;
  std::uint32_t next(std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

std::string paragraphOf(Lcg& rng, int sentences) {
  std::string out;
  for (int i = 0; i < sentences; ++i) {
    out += (i > 0 ? " " : "");
    out += kSentences[rng.next(std::size(kSentences))];
  }
  return out;
}

std::string mailOf(int n, Lcg& rng, std::size_t size) {
  bool mine = n % 10 < 7;
  std::string from = mine ? "Sam Rivera <sam@example.com>" : "Alex Chen <alex@example.org>";
  std::string head = std::string("From ") + (mine ? "sam@example.com" : "alex@example.org") +
                     " Mon Mar  2 09:15:00 2026\nFrom: " + from +
                     "\nTo: team@example.com\nSubject: Re: plan " + std::to_string(n) +
                     "\nDate: Mon, 02 Mar 2026 09:" + std::to_string(10 + n % 50) + ":00 +0000" +
                     "\nMessage-ID: <" + std::to_string(n) + "@example.com>\nMIME-Version: 1.0\n";
  std::string own = "Hi Alex,\n\n" + paragraphOf(rng, 3) + "\n\n" + paragraphOf(rng, 2) +
                    "\n\n- first point\n- second point\n\nBest,\nSam\n";
  std::string quoted = "\nOn Fri, 27 Feb 2026 at 10:12, Alex Chen <alex@example.org> wrote:\n";
  while (own.size() + quoted.size() + 200 < size) {
    quoted += "> " + paragraphOf(rng, 1) + "\n";
  }
  std::string body = own + quoted + "\n-- \nSam Rivera\nProduct lead\n";
  if (n % 7 == 3) {
    std::string html = "<html><body><p>" + paragraphOf(rng, 3) +
                       "</p><ul><li>one</li><li>two</li></ul>"
                       "<p>Thanks!<br>Sam</p><blockquote>";
    while (html.size() + 100 < size) {
      html += paragraphOf(rng, 1) + "<br>";
    }
    return head + "Content-Type: text/html; charset=utf-8\n\n" + html +
           "</blockquote></body></html>\n";
  }
  if (n % 7 == 5) {
    std::string qp;
    for (char ch : body) {
      qp += ch == '=' ? std::string("=3D") : std::string(1, ch);
    }
    return head +
           "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: "
           "quoted-printable\n\n" +
           qp;
  }
  return head + "Content-Type: text/plain; charset=utf-8\n\n" + body;
}

std::string mailbox() {
  Lcg rng;
  std::string out;
  std::size_t each = kMailboxBytes / kMails;
  for (int n = 0; n < kMails; ++n) {
    out += mailOf(n, rng, each) + "\n";
  }
  return out;
}

// A 5 KB mail in another writer's manner, checked again and again.
void checkDrafts(const voice::Habits& habits) {
  Lcg rng;
  std::string draft = "Dear Priya,\n\n";
  while (draft.size() < 5 * 1024 - 40) {
    draft += paragraphOf(rng, 3) + "\n\n";
  }
  draft += "Best regards,\nSam";
  constexpr int kChecks = 1000;
  voice::VoiceCheck check;
  auto start = std::chrono::steady_clock::now();
  std::clock_t cpuStart = std::clock();
  for (int i = 0; i < kChecks; ++i) {
    check = voice::Check(habits, draft, "email", "Can you send the plan?");
  }
  auto done = std::chrono::steady_clock::now();
  double cpu = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  std::printf("voice check of a %.1f KB draft: %.3f ms each (processor %.3f ms), %lld of %lld "
              "habits kept (goal: under 1 ms)\n",
              static_cast<double>(draft.size()) / 1024.0,
              std::chrono::duration<double, std::milli>(done - start).count() / kChecks,
              cpu / kChecks, static_cast<long long>(check.Matched),
              static_cast<long long>(check.Habits));
}

// The process's resident memory now and at its peak, in MB.
std::pair<double, double> residentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double now = 0;
  double peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      now = std::stod(line.substr(6)) / 1024.0;
    } else if (line.rfind("VmHWM:", 0) == 0) {
      peak = std::stod(line.substr(6)) / 1024.0;
    }
  }
  return {now, peak};
}

// Makes the input and reads it as the learn screen does, then builds the
// request, in a child process; prints the times and the memory the work
// took beyond what the child held before it.
void learnLarge(const char* what, std::string (*make)()) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    const std::string paste = make();
    const double before = residentMB().first;
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    auto read = samples::FromPaste(paste, {});
    if (!read) {
      std::printf("%s: %s\n", what, read.error().what());
      std::_Exit(1);
    }
    auto parsed = std::chrono::steady_clock::now();
    voice::Measurements measured = voice::Measure(read->Messages);
    auto counted = std::chrono::steady_clock::now();
    voice::FingerprintPrompts prompts = voice::BuildFingerprintPrompts(read->Messages, measured);
    auto built = std::chrono::steady_clock::now();
    double cpu = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double input = static_cast<double>(paste.size()) / (1024.0 * 1024.0);
    const double work = residentMB().second - before;
    auto ms = [](auto from, auto to) {
      return std::chrono::duration<double, std::milli>(to - from).count();
    };
    const std::size_t samplesAt = prompts.User.find("The messages, most recent first:");
    std::printf("%s: %.1f MB read in %.0f ms, measured in %.0f ms, request built in %.0f ms "
                "(processor %.0f ms); %zu messages, %d sent, their part of the request %.1f KB; "
                "memory for the work %.0f MB (%.1f times the input)\n",
                what, input, ms(start, parsed), ms(parsed, counted), ms(counted, built), cpu,
                read->Messages.size(), prompts.MessagesSent,
                static_cast<double>(prompts.User.size() - samplesAt) / 1024.0, work, work / input);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

std::string oneLargeMessage() {
  // RILLO_BENCH_LARGE_MB makes it smaller, for a profiler.
  const char* size = std::getenv("RILLO_BENCH_LARGE_MB");
  const std::size_t megabytes = size != nullptr ? std::strtoul(size, nullptr, 10) : 60;
  Lcg rng;
  std::string one;
  while (one.size() < megabytes * 1024u * 1024u) {
    one += paragraphOf(rng, 4) + "\n\n";
  }
  return one;
}

std::string manyOneWordMessages() {
  std::string many;
  for (int i = 0; i < 61440; ++i) {
    many += (i > 0 ? "\n---\n" : "") + std::string("word") + std::to_string(i % 10);
  }
  return many;
}

void learnLargeInputs() {
  learnLarge("one large message", oneLargeMessage);
  learnLarge("61,440 one-word messages", manyOneWordMessages);
}

} // namespace

int main() {
  auto dir = platform::CreateTempDir(std::filesystem::temp_directory_path().string(),
                                     "rillo-voice-bench-");
  if (!dir) {
    std::fprintf(stderr, "voice_bench: %s\n", dir.error().what());
    return 1;
  }
  std::string path = *dir + "/Sent.mbox";
  std::string bytes = mailbox();
  std::ofstream(path, std::ios::binary) << bytes;

  auto ms = [](auto from, auto to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  std::vector<double> runs;
  std::size_t messages = 0;
  voice::Measurements measured;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    auto read =
        samples::FromFile(path, samples::Options{"sam@example.com", samples::Kind::Unknown});
    if (!read) {
      std::fprintf(stderr, "voice_bench: %s\n", read.error().what());
      (void)platform::RemoveAll(*dir);
      return 1;
    }
    auto parsed = std::chrono::steady_clock::now();
    measured = voice::Measure(read->Messages);
    auto done = std::chrono::steady_clock::now();
    double cpu = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    runs.push_back(ms(start, done));
    // The processor time beside the wall time: on a busy machine the two differ.
    std::printf("read and measured in %.1f ms (reading %.1f, measuring %.1f; processor %.1f ms)\n",
                ms(start, done), ms(start, parsed), ms(parsed, done), cpu);
    messages = read->Messages.size();
  }
  (void)platform::RemoveAll(*dir);

  std::printf("mailbox: %.1f MB, %d mails, %zu of them the user's with text, %d words\n",
              static_cast<double>(bytes.size()) / (1024.0 * 1024.0), kMails, messages,
              measured.Words);
  std::printf("best: %.1f ms (goal: under 300 ms)\n", *std::min_element(runs.begin(), runs.end()));
  checkDrafts(voice::HabitsFrom(measured));

  // Mailboxes of many tiny mails, read from memory: each "From " line starts
  // one (goal: 60 MB in a few seconds).
  const std::string own =
      "From sam@example.com Mon Mar  2 09:15:00 2026\nFrom: sam@example.com\n\nHi, mine.\n";
  const std::pair<const char*, std::string> tiny[] = {
      {"bare \"From \" lines", "From \n"},
      {"one-line mails from others", "From x\nFrom: alex@example.org\n\nhi\n"},
  };
  for (const auto& [what, mail] : tiny) {
    for (std::size_t megabytes : {27u, 60u}) {
      std::string box;
      box.reserve(megabytes * 1024u * 1024u + own.size());
      while (box.size() < megabytes * 1024u * 1024u) {
        box += mail;
      }
      box += own;
      auto start = std::chrono::steady_clock::now();
      std::clock_t cpuStart = std::clock();
      auto read = samples::FromBytes(box, samples::Format::Mbox, "Tiny.mbox",
                                     samples::Options{"sam@example.com", samples::Kind::Mail});
      auto done = std::chrono::steady_clock::now();
      double cpu = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
      if (!read) {
        std::fprintf(stderr, "voice_bench: %s\n", read.error().what());
        return 1;
      }
      std::printf("%zu MB of %s: read in %.0f ms (processor %.0f ms), %d mails from others\n",
                  megabytes, what, ms(start, done), cpu, read->OtherSenders);
    }
  }

  learnLargeInputs();
  return 0;
}
