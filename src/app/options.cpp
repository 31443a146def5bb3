#include "app/options.hpp"

#include "errors/try.hpp"
#include "targets/targets.hpp"

#include <string_view>

namespace rillo::app {

namespace {

enum class Takes { Nothing, Value };

struct Spec {
  std::string_view Name;
  Takes Kind;
};

constexpr Spec kOptions[] = {
    {"--help", Takes::Nothing},         {"-h", Takes::Nothing},
    {"--version", Takes::Nothing},      {"--debug", Takes::Nothing},
    {"--data-dir", Takes::Value},       {"--automation", Takes::Nothing},
    {"--test-open-file", Takes::Value}, {"--test-save-file", Takes::Value},
    {"--test-events", Takes::Nothing},  {"--draft-clipboard", Takes::Nothing},
    {"--target", Takes::Value},         {"--gapplication-service", Takes::Nothing},
};

const Spec* findSpec(std::string_view name) {
  for (const auto& spec : kOptions) {
    if (spec.Name == name) {
      return &spec;
    }
  }
  return nullptr;
}

void apply(Options& options, std::string_view name, std::string value) {
  if (name == "--help" || name == "-h") {
    options.Help = true;
  } else if (name == "--version") {
    options.Version = true;
  } else if (name == "--debug") {
    options.Debug = true;
  } else if (name == "--data-dir") {
    options.DataDir = std::move(value);
  } else if (name == "--automation") {
    options.Automation = true;
  } else if (name == "--test-open-file") {
    options.TestOpenFiles.push_back(std::move(value));
  } else if (name == "--test-save-file") {
    options.TestSaveFile = std::move(value);
  } else if (name == "--test-events") {
    options.TestEvents = true;
  } else if (name == "--draft-clipboard") {
    options.DraftClipboard = true;
  } else if (name == "--target") {
    options.Target = std::move(value);
  } else if (name == "--gapplication-service") {
    options.Service = true;
  }
}

} // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg.substr(0, arg.find('='));
    const Spec* spec = arg.size() > 1 && arg[0] == '-' ? findSpec(name) : nullptr;
    if (spec == nullptr) {
      if (arg.size() < 2 || arg[0] != '-') {
        return Fail("unexpected argument: " + std::string(arg), ErrorKind::InvalidArgument);
      }
      return Fail("unknown option: " + std::string(name), ErrorKind::InvalidArgument);
    }
    std::string value;
    bool inlineValue = name.size() < arg.size();
    if (spec->Kind == Takes::Nothing) {
      if (inlineValue) {
        return Fail("option " + std::string(name) + " takes no value", ErrorKind::InvalidArgument);
      }
    } else if (inlineValue) {
      value = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    if (spec->Kind == Takes::Value && value.empty()) {
      return Fail("option " + std::string(name) + " needs a value", ErrorKind::InvalidArgument);
    }
    apply(options, name, std::move(value));
  }
  if (options.Target) {
    if (!options.DraftClipboard) {
      return Fail("option --target needs --draft-clipboard", ErrorKind::InvalidArgument);
    }
    RILLO_TRY(targets::Get(models::TargetID(*options.Target)));
  }
  return options;
}

std::string Usage() {
  return R"(Usage: tessaly-rillo [options]

Opens the Tessaly Rillo window: drafts messages in your own voice.
Your data lives in $XDG_CONFIG_HOME/tessaly-rillo (or ~/.config/tessaly-rillo).

Options:
  -h, --help               print this help and exit
      --version            print the version and exit
      --debug              also print the log's debug lines (start-up, first paint)
      --draft-clipboard    draft from the clipboard's text with the current target,
                           tone and persona, in the open window (or a new one), and
                           copy the draft; bind this to a key to draft from anywhere
      --target <id>        with --draft-clipboard: draft for this target instead
                           (email, social-post, thread-reply, message-reply)

A second start brings the open window forward and exits. The session bus
starts the program with --gapplication-service when an action such as
"gapplication action app.tessaly_rillo.TessalyRillo draft-clipboard" finds it
not running.

For automated tests (no effect unless given):
      --data-dir <folder>  use <folder> as the data folder
      --automation         let a WebDriver session (WebKitWebDriver) control the window
      --test-open-file <path>
                           the open dialog does not show: it answers with <path> when
                           something exists there, and as closed without a choice when not;
                           given several times, a dialog for several files answers with
                           each path that exists, one for a single file with the first
      --test-save-file <path>
                           the save dialog does not show: it answers with <path>
      --test-events        add the operation EmitTestEvent(name, payload), which sends
                           an event to the page from a thread of its own
)";
}

} // namespace rillo::app
