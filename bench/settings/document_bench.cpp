// Saving and loading a document of 10,000 object edits (transforms, pivots, visibility,
// lights, materials, deletions), 20 camera slots and both tracks: our save (the writer's
// operations, finish to a file) against QJsonDocument::toJson(Indented) and a QFile
// write of the same document; our load (load and the twelve operations into fresh
// objects) against a QFile read and QJsonDocument::fromJson of the same bytes. Each
// reports MB/s of the document's bytes; the ratio is ours over Qt's time.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "settings/testing/document_fixtures.h"

namespace {

using namespace document_fixtures;

struct Fixture {
  QTemporaryDir folder;
  DocumentSession session;
  std::string bytes;
  std::string ours = folder.filePath("ours.prosket").toStdString();
  QString theirs = folder.filePath("qt.prosket");
  QJsonDocument qtDocument;

  Fixture() {
    changeEverySavedProperty(session);
    addSlotsAndTracks(session);
    for (int k = 0; k < 18; ++k) addSlot(session, QString("Slot %1").arg(k), 1 + k % 4, k, k % 2 == 0);
    addRecords(session, 10000 / 6);
    bytes = session.saveDocument();
    QFile file(folder.filePath("input.prosket"));
    file.open(QIODevice::WriteOnly);
    file.write(bytes.data(), qint64(bytes.size()));
    qtDocument = QJsonDocument::fromJson(QByteArray::fromStdString(bytes));
  }
  std::string inputPath() const { return folder.filePath("input.prosket").toStdString(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OurSave(benchmark::State& state) {
  Fixture& f = fixture();
  const RecordObjectPaths paths(f.session.changes);
  for (auto _ : state) {
    ConfigSaveImpl writer(paths);
    f.session.writeDocument(writer);
    if (writer.finish(f.ours.c_str()).failed()) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

// The parts of our save: the document built, then also its text.
void BM_OurSaveBuildOnly(benchmark::State& state) {
  Fixture& f = fixture();
  const RecordObjectPaths paths(f.session.changes);
  for (auto _ : state) {
    ConfigSaveImpl writer(paths);
    f.session.writeDocument(writer);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

void BM_OurSaveInMemory(benchmark::State& state) {
  Fixture& f = fixture();
  const RecordObjectPaths paths(f.session.changes);
  for (auto _ : state) {
    ConfigSaveImpl writer(paths);
    f.session.writeDocument(writer);
    benchmark::DoNotOptimize(writer.finishText().size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

void BM_QtSave(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const QByteArray text = f.qtDocument.toJson(QJsonDocument::Indented);
    QFile file(f.theirs);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

void BM_OurLoad(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = f.inputPath();
  for (auto _ : state) {
    DocumentSession session;
    if (session.loadFile(path.c_str(), true).failed()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(session.changes.transforms.count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

void BM_QtLoad(benchmark::State& state) {
  Fixture& f = fixture();
  const QString path = QString::fromStdString(f.inputPath());
  for (auto _ : state) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) state.SkipWithError("open failed");
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    benchmark::DoNotOptimize(document.isObject());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}

BENCHMARK(BM_OurSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurSaveBuildOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurSaveInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
