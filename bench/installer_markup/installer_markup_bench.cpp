// A licence page on the console: parsing a 1 MB (and 4 MB) licence in markup and
// rendering it as wrapped plain text, with the console's options. The anchor cuts
// the same text into lines with std::string_view::find, the least a page of text
// costs.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/markup/plain_text_translator.h"
#include "frontends/markup/zgm_parser.h"

namespace {

const char* const kWords[] = {"the",      "licensee",   "shall",   "not",      "software", "use",     "copy",
                              "modify",   "distribute", "any",     "part",     "of",       "this",    "agreement",
                              "terms",    "rights",     "granted", "herein",   "without",  "prior",   "written",
                              "consent",  "licensor",   "may",     "terminate", "warranty", "liability", "damages",
                              "including", "limitation", "and",    "or",       "to",       "in",      "for"};

// Sections of a heading, paragraphs of source lines cut at about 72 characters, a
// numbered and a bullet list, with strong and emphasised words now and then.
std::string makeLicence(size_t size) {
  std::string text;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto word = [&] { return std::string(kWords[(next() >> 8) % (sizeof kWords / sizeof *kWords)]); };
  auto sentenceLines = [&](int words, const char* indent) {
    std::string line = indent;
    for (int w = 0; w < words; ++w) {
      std::string piece = word();
      uint32_t r = next() >> 24;
      if (r < 4) piece = "**" + piece + "**";
      else if (r < 8) piece = "*" + piece + "*";
      if (line.size() + piece.size() + 1 > 72) {
        text += line + "\n";
        line = indent;
      }
      if (line.size() > std::string(indent).size()) line += ' ';
      line += piece;
    }
    text += line + ".\n";
  };
  for (int section = 1; text.size() < size; ++section) {
    text += "## " + std::to_string(section) + ". " + word() + " " + word() + "\n\n";
    for (int p = 0; p < 3; ++p) {
      sentenceLines(60 + static_cast<int>(next() >> 26), "");
      text += "\n";
    }
    for (int item = 1; item <= 4; ++item) {
      text += std::to_string(item) + ". ";
      sentenceLines(20, "");
    }
    text += "\n";
    for (int item = 0; item < 3; ++item) {
      text += "- ";
      sentenceLines(12, "");
    }
    text += "\n";
  }
  text.resize(size);
  return text;
}

const std::string& licence(int64_t megabytes) {
  static std::string one = makeLicence(1 << 20);
  static std::string four = makeLicence(4 << 20);
  return megabytes == 1 ? one : four;
}

void BM_MarkupPlainText(benchmark::State& state) {
  const std::string& text = licence(state.range(0));
  ZGMParserOptions options;
  options.flags = 3;
  options.tabWidth = 4;
  options.joiner = ' ';
  PlainTextOptions console;
  console.flags = 14;
  console.fillChar = ' ';
  console.bulletChar = '-';
  console.indentWidth = 2;
  console.wrapWidth = 80;
  for (auto _ : state) {
    ZGMParser parser(options);
    ZGMParseResult result = parser.parse(text.c_str());
    if (result.failed()) state.SkipWithError("the licence does not parse");
    InstallerPlainTextTranslator plain(console);
    parser.translate(plain);
    benchmark::DoNotOptimize(plain.getText());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_SplitLines(benchmark::State& state) {
  const std::string_view text = licence(state.range(0));
  for (auto _ : state) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_MarkupPlainText)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitLines)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each iteration frees megabytes that the next takes again. The C library would
// hand them back to the system between iterations and have every page faulted in
// anew, which then outweighs the code measured; the figures are taken with the
// memory kept, unless INSTALLER_MARKUP_BENCH_SYSTEM_TRIM is set.
int main(int argc, char** argv) {
  if (!std::getenv("INSTALLER_MARKUP_BENCH_SYSTEM_TRIM")) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
