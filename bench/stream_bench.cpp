// Streamed drafts. BM_StreamPieceOwnWork: what the pipeline does for one piece
// of a draft besides waiting for it: reading the server-sent event, decoding
// its JSON and cleaning the live text so far (late in a draft of the given
// size). BM_ReplyOfManyPieces: a whole reply of one-character pieces cleaned
// live as the window shows it, each change followed as the page's events do
// (the unchanged start kept, the rest copied); its CPU time per reply should
// grow in proportion to the pieces (100,000 in well under a second).
// BM_WholeTextCleanedPerPiece: the same replies cleaned the way drafts once
// were, the whole text again at every piece, for comparison.
// BM_FirstByteToEvent: from the first byte of a streamed reply (the client
// hands it over) to the first text ready for the page's "draft-progress"
// event, through the real adapter and HTTP client against the local provider
// server on 127.0.0.1.

#include "jsonio/jsonio.hpp"
#include "output/output.hpp"
#include "provider_server.hpp"
#include "providers/adapter.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/sse.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>

namespace {

using namespace rillo;
using Clock = std::chrono::steady_clock;

std::string chunkEvent(const std::string& piece) {
  jsonio::Json chunk = {{"id", "chatcmpl-1"},
                        {"object", "chat.completion.chunk"},
                        {"created", 1741569952},
                        {"model", "m"},
                        {"choices", jsonio::Json::array({{{"index", 0},
                                                          {"delta", {{"content", piece}}},
                                                          {"finish_reason", nullptr}}})}};
  return "data: " + chunk.dump() + "\n\n";
}

void BM_StreamPieceOwnWork(benchmark::State& state) {
  const std::string event = chunkEvent(" the numbers look right to me,");
  const models::TargetID target("email");
  output::LiveCleaner cleaner(target);
  cleaner.Add("Hi Sam,\n\n");
  while (cleaner.Text().size() < static_cast<std::size_t>(state.range(0))) {
    cleaner.Add("Thanks for the deck. The numbers look right to me.\n\n");
  }
  providers::EventReader reader;
  for (auto _ : state) {
    reader.Feed(event, [&](const providers::ServerSentEvent& e) {
      auto json = jsonio::Parse(e.data);
      cleaner.Add((*json)["choices"][0]["delta"]["content"].get<std::string>());
      return true;
    });
    benchmark::DoNotOptimize(cleaner.Text().data());
  }
}
BENCHMARK(BM_StreamPieceOwnWork)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

// One-character pieces of a reply: words, and a line break now and then.
std::string replyText(std::size_t pieces) {
  const std::string_view words = "Thanks for the deck, the numbers look right to me. ";
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    text += i % 400 == 399 ? '\n' : words[i % words.size()];
  }
  return text;
}

void BM_ReplyOfManyPieces(benchmark::State& state) {
  const std::string text = replyText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    output::LiveCleaner cleaner(models::TargetID("email"));
    std::string followed;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (cleaner.Add(std::string_view(text).substr(i, 1))) {
        followed.resize(cleaner.Kept());
        followed.append(cleaner.Text(), cleaner.Kept());
      }
    }
    benchmark::DoNotOptimize(followed.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplyOfManyPieces)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

void BM_WholeTextCleanedPerPiece(benchmark::State& state) {
  const std::string text = replyText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string shown;
    for (std::size_t i = 1; i <= text.size(); ++i) {
      std::string live =
          output::NormalizeLive(std::string_view(text).substr(0, i), models::TargetID("email"));
      if (live != shown) {
        shown = std::move(live);
      }
    }
    benchmark::DoNotOptimize(shown.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WholeTextCleanedPerPiece)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FirstByteToEvent(benchmark::State& state) {
  testing::ProviderServer server;
  testing::ScopedProviderBaseURLs urls(server);
  // Gemini's first event already carries text, so the first byte is text.
  const providers::Adapter* adapter = *providers::GetAdapter(models::ProviderID("google"));
  const models::AdapterGenerateRequest request{"s", "u", "k", "m", ""};
  for (auto _ : state) {
    testing::ScriptedReply reply;
    reply.stream = testing::ProviderServer::StreamOf(testing::StreamFormat::Gemini,
                                                     {"Hi Sam,", " the deck", " is attached."},
                                                     std::chrono::milliseconds(5));
    server.Queue(std::move(reply));
    std::optional<Clock::time_point> firstByte;
    std::optional<Clock::time_point> firstEvent;
    const platform::http::Progress report = [&](platform::http::Stage stage) {
      if (stage == platform::http::Stage::PartReceived && !firstByte) {
        firstByte = Clock::now();
      }
    };
    output::LiveCleaner cleaner(models::TargetID("email"));
    auto done = adapter->GenerateStream(
        request,
        [&](std::string_view piece) {
          if (cleaner.Add(piece) && !firstEvent) {
            std::string payload =
                jsonio::Json{{"requestId", "r-1"}, {"text", cleaner.Text()}}.dump();
            benchmark::DoNotOptimize(payload);
            firstEvent = Clock::now();
          }
        },
        {}, report);
    if (!done || !firstByte || !firstEvent) {
      state.SkipWithError("the stream failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*firstEvent - *firstByte).count());
  }
}
BENCHMARK(BM_FirstByteToEvent)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
