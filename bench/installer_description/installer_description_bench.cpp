// Installer::initialize of a large generated description (5,000 FN in 50 file sets,
// 100 dialogs with fields, elements, buttons, triggers and sub-dialogs, 2,000
// variable definitions) against the anchor: the PXML parse of the same bytes
// alone. The payload (its description and 5,000 archive entries) is loaded and the
// description parsed outside the timed part, as init does before initialize.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/installer.h"
#include "mkpayload/payload_writer.h"
#include "win/root.h"

namespace {

// Both benchmarks draw on one Fixture, built on the first call of fixture() and shared for the
// rest of the run. Its constructor generates the XML text, keeps it for the parse benchmark and
// writes the same bytes, with one archive entry per FN, into a setup file under the simulated
// drive C. The initialize benchmark makes a new installer from that file in each iteration with
// the timer stopped, and lets it run only around the call it measures. The aliases in the text and
// in the archive are built in two places and have to agree.
constexpr int kFileSets = 50;
constexpr int kFilesPerSet = 100;
constexpr int kDialogs = 100;
// INSTDIR counts as one of these, so the loop below starts at 1 and adds VAR1 to VAR1999.
constexpr int kVariables = 2000;

std::string generatedDescription() {
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RirevEzoraInstallation>\n";
  x += "  <ProductDesc><Fullname>Generated</Fullname><MajorVersion>1</MajorVersion>"
       "<MinorVersion>0</MinorVersion></ProductDesc>\n";
  x += "  <DiskSpaceInfo><Track>INSTDIR</Track></DiskSpaceInfo>\n";
  x += "  <InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
       "<ShouldUninstall>SHOULD</ShouldUninstall><InstallError>ERR</InstallError></InstallerControlVariables>\n";
  x += "  <DefValues>\n    <Value Name=\"INSTDIR\" DataType=\"expandvar\">C:\\Program Files\\Generated</Value>\n";
  for (int i = 1; i < kVariables; ++i) {
    // Halving the index makes a reference point back to a variable already written: VAR12 names
    // VAR6, which names VAR3, which names VAR1. VAR0 is never defined, but only i = 1 would name
    // it, and that one takes the plain branch.
    std::string name = "VAR" + std::to_string(i), earlier = "VAR" + std::to_string(i / 2);
    // The test for 3 comes first, so VAR21 becomes a path and not a conditional value. VAR7 is the
    // first conditional one, with the condition "[VAR3] != 0" and the text "$VAR3-7".
    if (i % 3 == 0)
      x += "    <Value Name=\"" + name + "\" DataType=\"expandvar\">[INSTDIR]\\[" + earlier + "]\\part" +
           std::to_string(i) + "</Value>\n";
    else if (i % 7 == 0)
      x += "    <Value Name=\"" + name + "\" DataType=\"value\" Condition=\"[" + earlier + "] != 0\" Recalculate=\"0\">$" +
           earlier + "-" + std::to_string(i) + "</Value>\n";
    else
      x += "    <Value Name=\"" + name + "\" DataType=\"value\">value " + std::to_string(i) + "</Value>\n";
  }
  x += "  </DefValues>\n";
  for (int s = 0; s < kFileSets; ++s) {
    // Set0 depends on VAR1 and Set49 on VAR50, so each condition names a defined variable.
    x += "  <FileSet Name=\"Set" + std::to_string(s) + "\" Desc=\"Files of set " + std::to_string(s) +
         "\" Condition=\"[VAR" + std::to_string(s + 1) + "] != 0\">\n";
    for (int f = 0; f < kFilesPerSet; ++f) {
      std::string file = "dir" + std::to_string(s) + "/file" + std::to_string(f) + ".dat";
      // The alias, such as f3_20, must be spelled as in the Fixture's archive entries. Files 0,
      // 10, 20 and so on carry a condition of their own, ten in a set and 500 in all.
      x += "    <FN Dest=\"[INSTDIR]\\dir" + std::to_string(s) + "\" Alias=\"f" + std::to_string(s) + "_" +
           std::to_string(f) + "\"" + (f % 10 == 0 ? " Condition=\"[VAR3] != 1\"" : "") + ">" + file + "</FN>\n";
    }
    x += "  </FileSet>\n";
  }
  x += "  <Dialogs>\n";
  for (int d = 0; d < kDialogs; ++d) {
    std::string tag = "Page" + std::to_string(d);
    // Ten pages get sub-dialogs: Page5, Page15 and so on up to Page95.
    bool subs = d % 10 == 5;
    x += "    <" + tag + (subs ? " Special=\"HasSubDialogs\"" : "") + " w=\"640\" h=\"480\">\n";
    // The offsets 10, 20 and 30 give the check box and the two triggers of a page different
    // variables. The highest is VAR129, on Page99, so kVariables must stay above 129 for all of
    // them to be defined.
    x += "      <Text x=\"10\" y=\"10\" w=\"400\" h=\"40\">Page " + std::to_string(d) + " of [INSTDIR]\\n</Text>\n"
         "      <Image x=\"0\" y=\"0\" w=\"100\" h=\"100\">logo.png</Image>\n"
         "      <HLine x=\"0\" y=\"60\" w=\"-1\" h=\"1\"/>\n"
         "      <Field Type=\"Directory\" Label=\"Folder\" x=\"10\" y=\"80\" ValidationVariable=\"OK" +
         std::to_string(d) + "\">INSTDIR</Field>\n"
         "      <Field Type=\"CheckBox\" Label=\"Option\" x=\"10\" y=\"120\">VAR" + std::to_string(d + 10) +
         "</Field>\n"
         "      <Button x=\"100\" y=\"50\" Name=\"Next\">&amp;Next</Button>\n"
         "      <Button x=\"190\" y=\"50\" Name=\"Back\">&amp;Back</Button>\n"
         "      <Button x=\"20\" y=\"50\" Name=\"Cancel\">&amp;Cancel</Button>\n"
         "      <Trigger EvaluateOn=\"Start\" Variable=\"VAR" + std::to_string(d + 20) + "\" Value=\"[INSTDIR]\"/>\n"
         "      <Trigger EvaluateOn=\"End;Button\" Type=\"FileCheck\" Variable=\"VAR" + std::to_string(d + 30) +
         "\" Value=\"[INSTDIR]\\x\" UpdateList=\"Fields\"/>\n";
    if (subs) {
      x += "      <TaskList><A/><B/><C/></TaskList>\n      <SubDialogs>\n";
      // The element names repeat the entries of the TaskList above, so a change to one list needs
      // the same change in the other.
      for (const char* sub : {"A", "B", "C"})
        x += std::string("        <") + sub + "><Field>VAR" + std::to_string(d) + "</Field><Text>" + sub +
             "</Text><Button x=\"1\" y=\"1\">OK</Button></" + sub + ">\n";
      x += "      </SubDialogs>\n";
    }
    x += "    </" + tag + ">\n";
  }
  x += "  </Dialogs>\n</RirevEzoraInstallation>\n";
  return x;
}

struct Fixture {
  Fixture() {
    win::ensureRoot();
    xml = generatedDescription();
    mkpayload::PayloadContents contents;
    mkpayload::Entry description;
    description.alias = description.name = "install.xml";
    description.source.kind = mkpayload::Source::Bytes;
    // The payload carries the very string that the parse benchmark reads, which keeps the two
    // figures comparable.
    description.source.bytes = xml;
    contents.description.push_back(description);
    for (int s = 0; s < kFileSets; ++s)
      for (int f = 0; f < kFilesPerSet; ++f) {
        mkpayload::Entry e;
        // File names repeat from set to set, so the set number in the alias is what keeps the
        // 5,000 entries apart.
        e.alias = "f" + std::to_string(s) + "_" + std::to_string(f);
        e.name = "file" + std::to_string(f) + ".dat";
        e.source.kind = mkpayload::Source::Zeros;
        e.source.size = 16;
        contents.archive.push_back(e);
      }
    std::string error;
    // This host path is the file that BM_Initialize opens as C:\setup.exe. A failure is only
    // recorded in ok, since the parse benchmark needs nothing but the text.
    ok = mkpayload::writePayload(contents, root.path() + "/drive_c/setup.exe", layout, error);
  }
  win::ScopedRoot root;
  std::string xml;
  mkpayload::Layout layout;
  bool ok = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ParseDescription(benchmark::State& state) {
  const std::string& xml = fixture().xml;
  for (auto _ : state) {
    // The tree is local to the iteration, so each parse starts from an empty one and its
    // destruction is timed too.
    PXML tree;
    ZUtils::ErrorCode e = tree.parseText(xml.data(), static_cast<int64_t>(xml.size()), -1, 127);
    benchmark::DoNotOptimize(tree.count());
    if (e) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void BM_Initialize(benchmark::State& state) {
  Fixture& f = fixture();
  // An error reported before the loop keeps the loop from running at all.
  if (!f.ok) state.SkipWithError("no payload");
  for (auto _ : state) {
    state.PauseTiming();
    // The installer lives on the heap so that it can be deleted while the timer is stopped; a
    // local object would be destroyed after the timer had resumed.
    auto* installer = new Installer;
    installer->variables.init("HostInstallation", installer, nullptr);
    ZUtils::ErrorCode result;
    installer->init(result, "C:\\setup.exe", f.layout.payloadOffset, Installer::kLoadArchive);
    if (result) state.SkipWithError("init failed");
    state.ResumeTiming();
    int initialized = installer->initialize(nullptr);
    state.PauseTiming();
    // The figure counts only if the whole description was taken in: 50 x 100 = 5,000 files and 100
    // dialogs. The 30 sub-dialogs are not expected in the dialog count.
    if (initialized != 0 || installer->files.count() != kFileSets * kFilesPerSet ||
        installer->getDialogCount() != kDialogs)
      state.SkipWithError("initialize failed");
    delete installer;
    // The timer has to be running again when the iteration ends, because the next one begins by
    // pausing it.
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ParseDescription)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Initialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
