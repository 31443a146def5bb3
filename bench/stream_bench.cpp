// Streamed drafts. BM_StreamPieceOwnWork: what the pipeline does for one piece
// of a draft besides waiting for it: reading the server-sent event, decoding
// its JSON, cleaning the live text so far (a 4 KB draft, late in its arrival)
// and writing the page's event payload. BM_FirstByteToEvent: from the first
// byte of a streamed reply (the client hands it over) to the first text ready
// for the page's "draft-progress" event, through the real adapter and HTTP
// client against the local provider server on 127.0.0.1.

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
  std::string soFar = "Hi Sam,\n\n";
  while (soFar.size() < static_cast<std::size_t>(state.range(0))) {
    soFar += "Thanks for the deck. The numbers look right to me.\n\n";
  }
  const models::TargetID target("email");
  providers::EventReader reader;
  for (auto _ : state) {
    std::string text = soFar;
    reader.Feed(event, [&](const providers::ServerSentEvent& e) {
      auto json = jsonio::Parse(e.data);
      text += (*json)["choices"][0]["delta"]["content"].get<std::string>();
      return true;
    });
    std::string live = output::NormalizeLive(text, target);
    std::string payload = jsonio::Json{{"requestId", "r-1"}, {"text", live}}.dump();
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_StreamPieceOwnWork)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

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
    const std::function<void(providers::httpclient::ExchangeStage)> report =
        [&](providers::httpclient::ExchangeStage stage) {
          if (stage == providers::httpclient::ExchangeStage::PartReceived && !firstByte) {
            firstByte = Clock::now();
          }
        };
    providers::httpclient::ProgressScope scope(report);
    std::string text;
    auto done = adapter->GenerateStream(request, [&](std::string_view piece) {
      text += piece;
      std::string live = output::NormalizeLive(text, models::TargetID("email"));
      if (!live.empty() && !firstEvent) {
        std::string payload = jsonio::Json{{"requestId", "r-1"}, {"text", live}}.dump();
        benchmark::DoNotOptimize(payload);
        firstEvent = Clock::now();
      }
    });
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
