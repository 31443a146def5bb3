#include "app/app.hpp"
#include "errors/try.hpp"
#include "voice/habits.hpp"
#include "voice/language.hpp"
#include "voice/learn.hpp"

#include <mutex>

namespace rillo::app {

Result<jsonio::Json> App::ChooseSampleFiles() {
  RILLO_TRY(waitStarted());
  shell::OpenDialogOptions dialog;
  dialog.Title = "Choose messages you wrote";
  dialog.Filters = {{"Messages", "*.txt;*.md;*.eml;*.mbox"}};
  auto chosen = RILLO_TRY(ctx_->OpenFiles(dialog));
  jsonio::Json files = jsonio::Json::array();
  std::lock_guard lock(sampleFilesMu_);
  for (const auto& path : chosen) {
    sampleFiles_.insert(path);
    const auto slash = path.find_last_of('/');
    files.push_back(
        {{"path", path}, {"name", slash == std::string::npos ? path : path.substr(slash + 1)}});
  }
  return files;
}

Result<samples::Samples> App::readSamples(const std::string& pasted,
                                          const std::vector<std::string>& paths,
                                          const std::string& ownAddress) {
  samples::Options options;
  options.OwnAddress = ownAddress;
  std::vector<samples::Samples> parts;
  if (paths.empty() || pasted.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto fromPaste = RILLO_TRY(samples::FromPaste(pasted, options));
    parts.push_back(std::move(fromPaste));
  }
  for (const auto& path : paths) {
    {
      std::lock_guard lock(sampleFilesMu_);
      if (!sampleFiles_.contains(path)) {
        return Fail("Choose the file " + path + " again with Choose files.",
                    ErrorKind::InvalidArgument);
      }
    }
    auto fromFile = RILLO_TRY(samples::FromFile(path, options));
    parts.push_back(std::move(fromFile));
  }
  return samples::Merge(std::move(parts));
}

Result<jsonio::Json> App::ReadSamples(const std::string& pasted,
                                      const std::vector<std::string>& paths,
                                      const std::string& ownAddress) {
  auto read = RILLO_TRY(readSamples(pasted, paths, ownAddress));
  const auto measured = voice::Measure(read.Messages);
  const auto prompts = voice::BuildFingerprintPrompts(read.Messages, measured);
  return jsonio::Json{
      {"messages", read.Messages.size()},     {"otherSenders", read.OtherSenders},
      {"noticed", voice::Describe(measured)}, {"capNote", prompts.CapNote},
      {"sendBytes", prompts.User.size()},
  };
}

Result<jsonio::Json> App::LearnFingerprint(const std::string& pasted,
                                           const std::vector<std::string>& paths,
                                           const std::string& ownAddress, std::stop_token stop) {
  RILLO_TRY(waitStarted());
  auto read = RILLO_TRY(readSamples(pasted, paths, ownAddress));
  auto learned = RILLO_TRY(voice::Learn(*configStore_, read.Messages, std::move(stop)));
  auto habits = jsonio::Parse(voice::HabitsToJson(voice::HabitsFrom(learned.Measured)));
  const std::string language = voice::MainLanguage(learned.Measured);
  return jsonio::Json{
      {"fingerprint", learned.Fingerprint},
      {"noticed", learned.Noticed},
      {"capNote", learned.CapNote},
      {"messages", read.Messages.size()},
      {"language", std::string(voice::LanguageName(language))},
      // Figures and phrases only, handed back on Keep.
      {"habits", habits ? *habits : jsonio::Json()},
  };
}

} // namespace rillo::app
