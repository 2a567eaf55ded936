// BM_EmitMessage: TesmorTelemetry::emitMessage of a scene-end record holding 50
// snapshots (text form to the message log, binary form, queued hand-over to a
// receiver on another thread). BM_SerializeAndDebugString: the floor, protobuf's own
// SerializeToArray and DebugString of the same message. The log is /dev/null so the
// run measures the work, not the disk. BM_AddFrame: one SceneRenderStats frame.
// BM_CheckDriver: UpdateCheckDownloader::checkDriver on a driver list of 100 entries
// with 10 families of 100 deny-list patterns each, the driver matching none of them.
// BM_VersionTextsFloor: the floor, QVersionNumber::fromString over the texts one
// check reads (the 100 minimum versions, the driver version, the family's minimum,
// its 100 deny-list entries and latest_checked).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "telemetry/canned_network_reply.h"
#include "telemetry/scene_render_stats.h"
#include "telemetry/telemetry_envelope.h"
#include "telemetry/tesmor_telemetry.h"
#include "telemetry/update_check_downloader.h"
#include "win/root.h"

namespace {

namespace tesmor = rirevezora::telemetrics::tesmor;

rirevezora::telemetrics::TelemetricsMessage sceneEndMessage() {
  tesmor::EventSceneEnd end;
  end.set_session_id("0f8fad5b-d9cb-469f-a165-70867728950e");
  end.set_scene_id("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  end.set_duration_sec(4200);
  end.set_fps_min(12.5f);
  end.set_fps_max(144.0f);
  end.set_fps_avg(59.9f);
  end.set_fps_median(60.0f);
  end.set_vram_gb_max(7.25f);
  for (int i = 0; i < 50; ++i) {
    tesmor::Snapshot* snapshot = end.add_snapshots();
    snapshot->set_width(3840);
    snapshot->set_height(2160);
    snapshot->set_samples_max(100 + i);
    snapshot->set_samples_reached(100 + i);
    snapshot->set_render_time_sec(12.5f + i);
    snapshot->set_cam_type(tesmor::Snapshot::CUBE);
    tesmor::RenderSettings* settings = snapshot->mutable_settings();
    settings->mutable_post()->set_denoiser_on(true);
    settings->mutable_post()->set_exposure(0.5f);
    settings->set_env(tesmor::RenderSettings::HDR);
    settings->set_lights_on(true);
    settings->set_render_gi(true);
    settings->set_render_bounces_gi(4);
    settings->set_render_noise_threshold(0.01f);
    settings->mutable_adv()->set_total_bounces(8);
    settings->mutable_adv()->set_lc_grid_size(0.25f);
    settings->mutable_adv()->set_mis_mode(tesmor::RenderSettings::AdvancedSettings::INDIRECT);
  }
  end.mutable_dominant_res()->set_width(1920);
  end.mutable_dominant_res()->set_height(1080);
  end.mutable_dominant_res()->set_relative_time(0.75f);
  rirevezora::telemetrics::TelemetricsMessage message;
  wrapRecord(end, currentTimestamp(), &message);
  return message;
}

// Takes the bodies on a thread of its own, as the sender does, and drops them.
class Drain : public QObject {
 public:
  void take(int, QByteArray) {}
};

void BM_EmitMessage(benchmark::State& state) {
  win::ScopedRoot root;
  QTemporaryDir appData;
  setenv("LOCALAPPDATA", appData.path().toLocal8Bit().constData(), 1);
  setenv("PROSKET_TELEMETRY_URL", "https://127.0.0.1:9", 1);
  const QString folder = appData.path() + "/RirevEzora/telemetry";
  QDir().mkpath(folder);
  QFile::link("/dev/null", folder + "/prosket.message.log");

  const auto message = sceneEndMessage();
  auto telemetry = std::make_unique<TesmorTelemetry>();
  QThread drainThread;
  Drain drain;
  drain.moveToThread(&drainThread);
  drainThread.start();
  QObject::disconnect(telemetry.get(), &TesmorTelemetry::message, nullptr, nullptr);
  QObject::connect(telemetry.get(), &TesmorTelemetry::message, &drain, &Drain::take, Qt::QueuedConnection);
  for (auto _ : state) benchmark::DoNotOptimize(telemetry->emitMessage(message));
  state.counters["body_bytes"] = static_cast<double>(message.ByteSizeLong());
  drainThread.quit();
  drainThread.wait();
  telemetry.reset();
}
BENCHMARK(BM_EmitMessage);

void BM_SerializeAndDebugString(benchmark::State& state) {
  const auto message = sceneEndMessage();
  std::vector<char> buffer(message.ByteSizeLong());
  for (auto _ : state) {
    benchmark::DoNotOptimize(message.SerializeToArray(buffer.data(), static_cast<int>(buffer.size())));
    std::string text = message.DebugString();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SerializeAndDebugString);

void BM_AddFrame(benchmark::State& state) {
  SceneRenderStats stats;
  int32_t frame = 0;
  for (auto _ : state) {
    ++frame;
    stats.addFrame(16000 + (frame & 1023), 2.5f, (frame & 64) ? 1920 : 1280, (frame & 64) ? 1080 : 720);
    if (frame % (1 << 20) == 0) stats.reset();  // a scene a million frames long, at most
  }
  benchmark::DoNotOptimize(stats.frames);
}
BENCHMARK(BM_AddFrame);

// The deny list of family k: exact versions, wildcards, ranges and wildcard ranges
// in turn, none covering the driver below.
QStringList denylist(int k) {
  QStringList patterns;
  for (int i = 0; i < 100; ++i) {
    const int n = (i * 7 + k) % 100;
    switch (i % 4) {
      case 0:
        patterns << QString::asprintf("4%02d.%02d", n, (n * 3) % 100);
        break;
      case 1:
        patterns << QString::asprintf("4%dx", n % 10);
        break;
      case 2:
        patterns << QString::asprintf("4%02d.00:4%02d.50", n, n);
        break;
      default:
        patterns << QString::asprintf("3xx:4%02d.%02d", n, n);
        break;
    }
  }
  return patterns;
}

constexpr const char* kBenchDriver = "561.09";

QJsonDocument benchDriverList() {
  QJsonArray entries;
  for (int i = 0; i < 100; ++i) {
    QJsonArray families;
    for (int k = 0; k < 10; ++k) {
      // The family asked for comes last, so that the search walks them all.
      families.append(
          QJsonObject{{"name", k == 9 ? QString("nvidia-win") : QString::asprintf("vendor-%d-win", k)},
                      {"recommended", "551.23"},
                      {"minimum", "400.00"},
                      {"denylist", QJsonArray::fromStringList(denylist(k))},
                      {"latest_checked", "560.00"}});
    }
    const QString minimum = i < 50 ? QString::asprintf("0.9.%d", i) : QString::asprintf("1.0.%d", i - 50);
    entries.append(QJsonObject{{"minimum_version", minimum}, {"for_vendor_and_os", families}});
  }
  return QJsonDocument(QJsonObject{{"tesmor", entries}});
}

void BM_CheckDriver(benchmark::State& state) {
  UpdateCheckDownloader downloader;
  downloader.onFinished(new CannedNetworkReply(QUrl("http://127.0.0.1/prosket/drivers.json"),
                                               benchDriverList().toJson(QJsonDocument::Compact)));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QString family = "nvidia-win", driver = kBenchDriver;
  QString recommended, latestChecked;
  if (downloader.checkDriver(family, driver, &recommended, &latestChecked) != 3) {
    state.SkipWithError("the list does not give the expected verdict");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(downloader.checkDriver(family, driver, &recommended, &latestChecked));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckDriver);

void BM_VersionTextsFloor(benchmark::State& state) {
  QStringList texts;
  for (int i = 0; i < 100; ++i)
    texts << (i < 50 ? QString::asprintf("0.9.%d", i) : QString::asprintf("1.0.%d", i - 50));
  texts << kBenchDriver << "400.00" << denylist(9) << "560.00";
  for (auto _ : state)
    for (const QString& text : texts) benchmark::DoNotOptimize(QVersionNumber::fromString(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VersionTextsFloor);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
