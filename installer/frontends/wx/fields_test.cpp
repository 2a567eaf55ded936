// The fields of a page built by a run inside this program: values between controls
// and variables, validation that holds the Next button, the radio rules and the
// disk-space line.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontends/wx/folder_picker_paths.h"
#include "frontends/wx/window_rig.h"

namespace {

// Control ids follow the fields in order from 200: directory (text 200, caption,
// button), edit box (text 203, caption), check box 205, KIND (caption 206, options
// 207-209), EMPTYOK (caption 210, options 211-212), MANY (caption 213, options
// 214-233), disk space (234 location, 235 value).
const char* const kDescription =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Field Demo</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>0</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\Field Demo</Value>"
    "<Value Name='NAME' DataType='value'></Value><Value Name='OPT' DataType='value'>0</Value>"
    "<Value Name='KIND' DataType='value'>0</Value><Value Name='LOCKED' DataType='value'>1</Value></DefValues>"
    "<DiskSpaceInfo><Track>ROOT</Track></DiskSpaceInfo><FileSet Name='Main'><FN Dest='[ROOT]' Condition='[OPT] == 0'>readme.txt</FN></FileSet>"
    "<Dialogs><Welcome w='600' h='520'>"
    "<Field Type='Directory' Label='Install to' x='20' y='20' w='560'>ROOT</Field>"
    "<Field Type='EditBox' Label='Name' ValidationVariable='NAME_OK'>NAME</Field>"
    "<Field Type='CheckBox' Label='Extras'>OPT</Field>"
    "<Field Type='RadioButtons' Label='Kind' Content='Small;Medium;Large' Enable='[LOCKED] == 0|1|1'>KIND</Field>"
    "<Field Type='RadioButtons' Label='Optional' Content='A;B' Style='horizontal;allow_empty'>EMPTYOK</Field>"
    "<Field Type='RadioButtons' Label='Many' Style='horizontal'"
    " Content='o1;o2;o3;o4;o5;o6;o7;o8;o9;o10;o11;o12;o13;o14;o15;o16;o17;o18;o19;o20;o21;o22'>MANY</Field>"
    "<Field Type='DiskSpace' Content='ROOT' x='20' y='440' w='560'/>"
    "<Button Name='Next' Disableable='1' x='480' y='480' w='100' h='30'>Next</Button></Welcome>"
    "<Details w='600' h='520'><Button Name='Next' x='480' y='480' w='100' h='30'>Next</Button></Details>"
    "<Finish Special='Finish' w='600' h='520'><Button Name='Next' x='480' y='480' w='100' h='30'>Finish</Button>"
    "</Finish></Dialogs></RirevEzoraInstallation>";

class Fields : public wxfe_test::WindowRun {
 protected:
  bool start() {
    // 1 GB free on C:.
    std::ofstream(win::rootFile(win::kFreeSpaceFile)) << "C=1073741824\n";
    return WindowRun::start(kDescription, {{"readme.txt", std::string(1536, 'r')}});
  }
  template <class T>
  T* control(int id) {
    wxWindow* w = frame()->panel()->FindWindow(id);
    EXPECT_NE(dynamic_cast<T*>(w), nullptr) << "control " << id;
    return dynamic_cast<T*>(w);
  }
  // What a click on a check box or radio option sends after it changed.
  void toggle(wxWindow* w, wxEventType type) {
    wxCommandEvent click(type, w->GetId());
    click.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(click);
  }
  wxfe::DialogField* field(size_t i) { return frame()->mainFields.at(i); }
  bool nextEnabled() { return button("Next") && button("Next")->control->IsEnabled(); }
  bool logged(const std::string& part) const {
    for (const std::string& line : log_.lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Fields, ValuesRoundTripBetweenControlsAndVariables) {
  ASSERT_TRUE(start());
  ASSERT_EQ(frame()->mainFields.size(), 7u);
  auto* directory = control<wxTextCtrl>(200);
  auto* name = control<wxTextCtrl>(203);
  auto* check = control<wxCheckBox>(205);
  ASSERT_TRUE(directory && name && check);
  EXPECT_EQ(directory->GetValue(), "C:\\Program Files\\Field Demo");
  EXPECT_FALSE(check->GetValue());

  // Typing stores at once; the edit box trims when the page stores it.
  directory->SetValue("D:\\Apps\\Demo");
  EXPECT_EQ(variable("ROOT"), "D:\\Apps\\Demo");
  name->SetValue("  Ann  ");
  name->MarkDirty();
  EXPECT_EQ(variable("NAME"), "  Ann  ");
  check->SetValue(true);
  toggle(check, wxEVT_CHECKBOX);
  EXPECT_EQ(variable("OPT"), "1");
  auto* large = control<wxRadioButton>(209);
  ASSERT_NE(large, nullptr);
  large->SetValue(true);
  toggle(large, wxEVT_RADIOBUTTON);
  EXPECT_EQ(variable("KIND"), "2");

  // Variables changed behind the page show after a refresh of its fields.
  setVariable("ROOT", "E:\\Other");
  setVariable("OPT", "0");
  setVariable("KIND", "1");
  gui_->refreshFields(0, -1);
  EXPECT_EQ(directory->GetValue(), "E:\\Other");
  EXPECT_FALSE(check->GetValue());
  EXPECT_TRUE(control<wxRadioButton>(208)->GetValue());
  EXPECT_FALSE(large->GetValue());

  press("Next");
  ASSERT_TRUE(waitFor([&] { return dialog() == 1; }, 2000));
  EXPECT_EQ(variable("NAME"), "Ann");
  EXPECT_EQ(variable("ROOT"), "E:\\Other");
  EXPECT_EQ(variable("KIND"), "1");
}

TEST_F(Fields, AnEmptyEditBoxHoldsTheNextButton) {
  ASSERT_TRUE(start());
  auto* name = control<wxTextCtrl>(203);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(state(), 4) << "[" << variable("NAME") << "] [" << name->GetValue() << "] " << name->IsShown() << name->IsEnabled() << field(1)->shown() << field(1)->enabled();
  EXPECT_EQ(variable("NAME_OK"), "0");
  EXPECT_FALSE(nextEnabled());
  press("Next");
  waitFor([] { return false; }, 50);
  EXPECT_EQ(dialog(), 0);

  name->SetValue("Ann");
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(variable("NAME_OK"), "1");
  EXPECT_TRUE(nextEnabled());

  // Spaces do not change the field between empty and not: the next refresh of the
  // page (the heartbeat's) finds it invalid.
  name->SetValue("   ");
  gui_->refreshDialog(0, -1, 1, false);
  EXPECT_EQ(state(), 4);
  EXPECT_EQ(variable("NAME_OK"), "0");
  EXPECT_FALSE(nextEnabled());

  name->SetValue("Bob");
  gui_->refreshDialog(0, -1, 1, false);
  EXPECT_TRUE(nextEnabled());
  press("Next");
  EXPECT_TRUE(waitFor([&] { return dialog() == 1; }, 2000));
}

TEST_F(Fields, RadioDefaultsAndEnableRules) {
  ASSERT_TRUE(start());
  auto* small = control<wxRadioButton>(207);
  auto* medium = control<wxRadioButton>(208);
  ASSERT_TRUE(small && medium);
  // KIND named the locked option: the first enabled one is chosen and recorded.
  EXPECT_FALSE(small->IsEnabled());
  EXPECT_TRUE(medium->GetValue());
  EXPECT_EQ(variable("KIND"), "1");

  // A refresh moves on from a disabled option without writing.
  setVariable("KIND", "0");
  gui_->refreshFields(0, -1);
  EXPECT_TRUE(medium->GetValue());
  EXPECT_EQ(variable("KIND"), "0");

  // Unlocked, the stored option is enabled and chosen.
  setVariable("LOCKED", "0");
  gui_->refreshFields(0, -1);
  EXPECT_TRUE(small->IsEnabled());
  EXPECT_TRUE(small->GetValue());

  // allow_empty with an undefined variable: nothing chosen, nothing written.
  EXPECT_FALSE(control<wxRadioButton>(211)->GetValue());
  EXPECT_FALSE(control<wxRadioButton>(212)->GetValue());
  char value[16];
  EXPECT_EQ(engine_->getVariableManager()->getVariable("EMPTYOK", value, sizeof value), 2);

  // Twenty options have room; the rest are dropped with a warning.
  EXPECT_NE(dynamic_cast<wxRadioButton*>(frame()->panel()->FindWindow(233)), nullptr);
  EXPECT_EQ(dynamic_cast<wxRadioButton*>(frame()->panel()->FindWindow(234)), nullptr);
  EXPECT_TRUE(logged("WARNING: Radio buttons field MANY has more than 20 options")) << log_.lines.size();
}

TEST_F(Fields, DiskSpaceLineShowsFreeAndRequiredSpace) {
  ASSERT_TRUE(start());
  auto* location = control<wxStaticText>(234);
  auto* value = control<wxStaticText>(235);
  ASSERT_TRUE(location && value);
  EXPECT_TRUE(location->IsShown());
  EXPECT_EQ(location->GetLabel(), "C:\\Program Files\\Field Demo");
  EXPECT_EQ(value->GetLabel(), "Free space: 1.0 GB, Required space: 1.5 KB");
}

// The Directory field's picker walks the host's folders: Windows values map to the
// host folder it opens at, and a chosen host folder maps back, or to nothing off the
// drives.
TEST_F(Fields, FolderPickerPathsMapBothWays) {
  ASSERT_TRUE(start());
  namespace fs = std::filesystem;
  const fs::path programFiles = fs::canonical(host("C:\\Program Files"));
  // A folder yet to be made opens at its nearest existing parent.
  EXPECT_EQ(fs::path(wxfe::pickerStartFolder("C:\\Program Files\\Field Demo\\bin")), programFiles);
  EXPECT_EQ(fs::path(wxfe::pickerStartFolder("C:\\Program Files")), programFiles);
  for (const char* nowhere : {"", "Q:\\nothing"})
    EXPECT_EQ(wxfe::pickerStartFolder(nowhere), "") << nowhere;

  fs::create_directories(programFiles / "Chosen");
  EXPECT_EQ(wxfe::windowsFolderOfChoice((programFiles / "Chosen").string()), "C:\\Program Files\\Chosen");
  EXPECT_EQ(wxfe::windowsFolderOfChoice(host("C:\\")), "C:\\");
  // Off the drives: the simulated root itself, a way up out of a drive, the host's own.
  for (const fs::path& outside : {fs::path(root_.path()), programFiles / ".." / ".." / "..", fs::path("/tmp")})
    EXPECT_EQ(wxfe::windowsFolderOfChoice(outside.string()), "") << outside;

  // Round trip: the field's value opens where its choice maps back to.
  EXPECT_EQ(wxfe::windowsFolderOfChoice(wxfe::pickerStartFolder("C:\\Program Files\\Chosen")),
            "C:\\Program Files\\Chosen");
}

}  // namespace
