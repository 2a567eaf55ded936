// The classes against their table: initial values, the meta-object's properties,
// signals and flags, the prosket.ini selection, the names the rest of the program uses,
// and the document members.
#include <gtest/gtest.h>

#include <QColor>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QVariant>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/app_props.h"
#include "settings/property_table.h"
#include "settings/scene_props.h"

namespace {

using settings::PropertyInfo;
using settings::PropertyType;

// Translates the table's type into Qt's type id, which the tests compare with what QVariant,
// QMetaProperty and QMetaMethod report. The switch has no default, so a compiler that checks enum
// switches can point out a new PropertyType here; a value outside the enum ends as UnknownType.
int metaTypeOf(PropertyType type) {
  switch (type) {
    case PropertyType::Bool:
      return QMetaType::Bool;
    case PropertyType::Int:
      return QMetaType::Int;
    case PropertyType::Float:
      return QMetaType::Float;
    case PropertyType::Double:
      return QMetaType::Double;
    case PropertyType::LongLong:
      return QMetaType::LongLong;
    case PropertyType::Color:
      return QMetaType::QColor;
    case PropertyType::Size:
      return QMetaType::QSize;
    case PropertyType::String:
      return QMetaType::QString;
  }
  return QMetaType::UnknownType;
}

// The table's Initial text read on its own terms: true/false, numbers, "RGB r, g, b",
// "(r, g, b, a)", "W by H", "empty".
QVariant parseInitial(const PropertyInfo& p) {
  // The number cases return directly. Only bool, colour, size and string text can break out of the
  // switch to the failure at the end.
  const QString text = QString::fromUtf8(p.initialText);
  QRegularExpressionMatch m;
  switch (p.type) {
    case PropertyType::Bool:
      if (text == "true" || text == "false") return text == "true";
      break;
    case PropertyType::Int:
      return text.toInt();
    case PropertyType::LongLong:
      return text.toLongLong();
    case PropertyType::Float:
      return text.toFloat();
    case PropertyType::Double:
      return text.toDouble();
    case PropertyType::Color:
      // Both colour patterns are anchored at each end, so text with anything extra is refused.
      // "RGB 232, 244, 255" becomes QColor(232, 244, 255), whose alpha defaults to 255, while "(0,
      // 255, 255, 255)" carries its alpha as the fourth number.
      m = QRegularExpression("^RGB (\\d+), (\\d+), (\\d+)$").match(text);
      if (m.hasMatch()) return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
      m = QRegularExpression("^\\((\\d+), (\\d+), (\\d+), (\\d+)\\)$").match(text);
      if (m.hasMatch()) {
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                      m.captured(4).toInt());
      }
      break;
    case PropertyType::Size:
      // "3840 by 2160" becomes QSize(3840, 2160), width first.
      m = QRegularExpression("^(\\d+) by (\\d+)$").match(text);
      if (m.hasMatch()) return QSize(m.captured(1).toInt(), m.captured(2).toInt());
      break;
    case PropertyType::String:
      // The word "empty" is the one accepted spelling for a string's initial text; any other text
      // falls through to the failure.
      if (text == "empty") return QString("");
      break;
  }
  // ADD_FAILURE records the problem without leaving the function, so an invalid QVariant still
  // goes back to the caller, whose comparison with the property's value then fails too and shows
  // both sides.
  ADD_FAILURE() << p.name << ": unreadable initial text " << p.initialText;
  return {};
}

// One newly constructed object of each class, so a test reads values nobody has changed yet. of()
// picks the object a row belongs to: "AppProps" selects app, any other class name selects scene.
// The cast gives both branches of the conditional the common type const QObject.
struct Fresh {
  AppProps app;
  SceneProps scene;
  const QObject& of(const PropertyInfo& p) const {
    return std::string_view(p.className) == "AppProps" ? static_cast<const QObject&>(app) : scene;
  }
};

// The total is the sum of the two classes, 61 + 131 = 192, so a row with a third class name would
// break one of these counts. The common base class has no rows of its own.
TEST(PropertyTable, holdsBothClassesInNumberOrder) {
  ASSERT_EQ(settings::propertyTable().size(), 192u);
  ASSERT_EQ(settings::propertyTable("AppProps").size(), 61u);
  ASSERT_EQ(settings::propertyTable("SceneProps").size(), 131u);
  EXPECT_TRUE(settings::propertyTable("TesmorPropsBase").empty());
  for (const char* cls : {"AppProps", "SceneProps"}) {
    // Numbering restarts at 0 for each class and may have no gaps or repeats, because
    // metaObjectsFollowTheTable adds the number to the meta-object's offsets to find a property
    // and its signal.
    int number = 0;
    for (const PropertyInfo& p : settings::propertyTable(cls)) EXPECT_EQ(p.number, number++) << p.name;
  }
  int emptyTitles = 0;
  // Each comparison adds 0 or 1, so the sum is the number of rows whose title is the empty string.
  for (const PropertyInfo& p : settings::propertyTable("SceneProps")) emptyTitles += *p.title == '\0';
  EXPECT_EQ(emptyTitles, 22);
  // The ASSERT ends the test when the name is missing, so the next line doesn't dereference a null
  // pointer.
  ASSERT_NE(settings::findProperty("camFov"), nullptr);
  EXPECT_EQ(settings::findProperty("camFov")->number, 54);
  EXPECT_EQ(settings::findProperty("noSuchSetting"), nullptr);
}

// Values are read by name through QObject::property(), which returns an invalid QVariant for an
// unknown name, so a row without a matching property fails at the type check.
TEST(PropertyTable, freshObjectsHoldTheInitialValues) {
  Fresh fresh;
  for (const PropertyInfo& p : settings::propertyTable()) {
    SCOPED_TRACE(p.name);
    const QVariant value = fresh.of(p).property(p.name);
    // The type is checked apart from the value because QVariant can call an int and a double equal
    // when their numbers match. A wrong type ends the test here, before the value comparison could
    // hide it.
    ASSERT_EQ(value.userType(), metaTypeOf(p.type));
    EXPECT_EQ(value, parseInitial(p));
    // Initial colours must be opaque and held as RGB. A table text with a lower alpha would agree
    // with parseInitial above and still fail here.
    if (p.type == PropertyType::Color) {
      EXPECT_EQ(value.value<QColor>().spec(), QColor::Rgb);
      EXPECT_EQ(value.value<QColor>().alpha(), 255);
    }
  }
  // A few as the interface knows them.
  EXPECT_EQ(fresh.scene.renderMetersScale(), 0.01);
  // These checks use the typed getters and literals written out by hand. The table and the classes
  // are generated from the same source, so a wrong value there could agree with itself in the loop
  // above but not with these numbers.
  EXPECT_EQ(fresh.scene.renderBouncesTotal(), 5);
  EXPECT_EQ(fresh.scene.renderLCSampleLimit(), 1000);
  EXPECT_EQ(fresh.scene.envColor(), QColor(232, 244, 255));
  EXPECT_EQ(fresh.scene.aoSamples(), 0);
  EXPECT_EQ(fresh.app.selectionHighlightColor(), QColor(0, 255, 255, 255));
  EXPECT_EQ(fresh.app.snapshotRes(), QSize(3840, 2160));
  EXPECT_EQ(fresh.app.sequenceFPS(), 24.0f);
  EXPECT_TRUE(fresh.app.untestedDriverWarned().isEmpty());
  EXPECT_FALSE(fresh.app.telemetryEnabled());
}

// Properties with exactly READ, WRITE and NOTIFY, in table order, each with its own
// signal in the same order, and nothing else of the class's own in the meta-object.
TEST(PropertyTable, metaObjectsFollowTheTable) {
  Fresh fresh;
  // Each object is paired with its expected class name, which serves both as the check on the
  // meta-object and as the key for selecting its rows.
  const std::pair<const QObject*, const char*> classes[] = {{&fresh.app, "AppProps"},
                                                            {&fresh.scene, "SceneProps"}};
  for (const auto& [object, cls] : classes) {
    SCOPED_TRACE(cls);
    const QMetaObject* meta = object->metaObject();
    EXPECT_STREQ(meta->className(), cls);
    // The direct superclass is compared by address, so no other class may sit between the base and
    // either property class. The ASSERT matters because the offsets used below count everything
    // inherited through this chain.
    ASSERT_EQ(meta->superClass(), &TesmorPropsBase::staticMetaObject);
    EXPECT_TRUE(object->inherits("TesmorPropsBase"));
    const auto rows = settings::propertyTable(cls);
    // propertyCount() includes inherited properties such as QObject's objectName; subtracting the
    // offset leaves the class's own. The sizes must agree before the loop indexes by row number.
    ASSERT_EQ(meta->propertyCount() - meta->propertyOffset(), static_cast<int>(rows.size()));
    // One method per row leaves room for the change signals alone: a slot or an invokable method
    // added to either class would make this count too large.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), static_cast<int>(rows.size()));
    EXPECT_EQ(meta->enumeratorCount() - meta->enumeratorOffset(), 0);
    EXPECT_EQ(meta->constructorCount(), 0);
    for (const PropertyInfo& p : rows) {
      SCOPED_TRACE(p.name);
      // The row number is local to its class, while QMetaObject::property() takes an absolute
      // index. The base adds no properties and QObject has just objectName, so the offset is 1 and
      // camFov, number 54, sits at index 55.
      const QMetaProperty property = meta->property(meta->propertyOffset() + p.number);
      EXPECT_STREQ(property.name(), p.name);
      // This compares the spelling of the declared type, such as "qlonglong", and the next check
      // compares the type id it resolves to, so both columns of the table are covered.
      EXPECT_STREQ(property.typeName(), p.typeName);
      EXPECT_EQ(property.userType(), metaTypeOf(p.type));
      EXPECT_TRUE(property.isReadable());
      EXPECT_TRUE(property.isWritable());
      // Stored, designable and scriptable are on by default in Q_PROPERTY, and the five attributes
      // after them are off. An extra attribute in a declaration would flip one of these results.
      EXPECT_TRUE(property.isStored());
      EXPECT_TRUE(property.isDesignable());
      EXPECT_TRUE(property.isScriptable());
      EXPECT_FALSE(property.isResettable());
      EXPECT_FALSE(property.isUser());
      EXPECT_FALSE(property.isConstant());
      EXPECT_FALSE(property.isFinal());
      // The same row number finds the signal, so the signals must be declared in the same order as
      // the properties.
      const QMetaMethod signal = meta->method(meta->methodOffset() + p.number);
      EXPECT_EQ(signal.methodType(), QMetaMethod::Signal);
      // The signal's name is the property's name plus "Changed": aoSamples announces itself
      // through aoSamplesChanged.
      EXPECT_EQ(signal.name(), QByteArray(p.name) + "Changed");
      // The parameter count is asserted first because the next line reads parameter 0.
      ASSERT_EQ(signal.parameterCount(), 1);
      EXPECT_EQ(signal.parameterType(0), metaTypeOf(p.type));
      // Both sides are absolute method indexes, so this ties each property to its own signal. A
      // NOTIFY naming a neighbour's signal with the same parameter type would pass the earlier
      // checks and fail here.
      EXPECT_EQ(property.notifySignalIndex(), signal.methodIndex());
    }
  }
  // The base adds nothing to QObject's meta-object but its name.
  const QMetaObject& base = TesmorPropsBase::staticMetaObject;
  EXPECT_STREQ(base.className(), "TesmorPropsBase");
  EXPECT_EQ(base.superClass(), &QObject::staticMetaObject);
  // Method and property counts include what is inherited, so equal counts mean that the base
  // declares no signal, slot, invokable method or property of its own.
  EXPECT_EQ(base.methodCount(), QObject::staticMetaObject.methodCount());
  EXPECT_EQ(base.propertyCount(), QObject::staticMetaObject.propertyCount());
}

// The preferences the main window keeps in prosket.ini, with the types it reads them as.
TEST(PropertyTable, iniPropertiesAreTheWindowsPersistedPreferences) {
  // Written out by hand instead of taken from the table, so that changing a row's ini flag also
  // needs a deliberate change here. The value is the Qt type id the preference is read as.
  const std::map<std::string, int> persisted = {
      {"saveCamInConfig", QMetaType::Bool},
      {"compactBLASes", QMetaType::Bool},
      {"importGeometry", QMetaType::Bool},
      {"importMaterials", QMetaType::Bool},
      {"importLights", QMetaType::Bool},
      {"loadStartupScene", QMetaType::Bool},
      {"selectionOutlining", QMetaType::Bool},
      {"selectionHighlighting", QMetaType::Bool},
      {"selectionShadowing", QMetaType::Bool},
      {"selectionInnerContours", QMetaType::Bool},
      {"selectionHighlightMoves", QMetaType::Bool},
      {"snapshotDenoiseDefault", QMetaType::Bool},
      {"snapshotMoblurDefault", QMetaType::Bool},
      {"showTabsOnHover", QMetaType::Bool},
      {"pauseOnLostFocus", QMetaType::Bool},
      {"safeAllocations", QMetaType::Bool},
      {"showAllLights", QMetaType::Bool},
      {"startLiveLinkServerWithApp", QMetaType::Bool},
      {"alwaysOnTop", QMetaType::Bool},
      {"enlargeFont", QMetaType::Bool},
      {"dropBehavior", QMetaType::Int},
      {"selectionOpacity", QMetaType::Int},
      {"snapshotSamplesDefault", QMetaType::Int},
      {"sequenceFPSDefault", QMetaType::Float},
      {"iconSize", QMetaType::Int},
      {"navigationPreset", QMetaType::Int},
      {"navigationPivotType", QMetaType::Int},
      {"liveLinkPort", QMetaType::Int},
      {"camTransitionTime", QMetaType::Float},
      {"mouseSensitivity", QMetaType::Float},
      {"rollSnapAngleDeg", QMetaType::Float},
      {"selectionColor", QMetaType::QColor},
      {"selectionHighlightColor", QMetaType::QColor},
      {"snapshotResDefault", QMetaType::QSize},
      {"lastVersionCheckTime", QMetaType::LongLong},
      {"lastVersionClickTime", QMetaType::LongLong},
      {"untestedDriverWarned", QMetaType::QString},
  };
  // A std::map keeps one entry per key, so a name listed twice above would be dropped silently;
  // the count of 37 exposes that.
  ASSERT_EQ(persisted.size(), 37u);
  std::map<std::string, int> marked;
  for (const PropertyInfo& p : settings::propertyTable()) {
    if (p.ini) {
      // Only application preferences may be marked for the file; a scene property with the ini
      // flag fails here with its name.
      EXPECT_STREQ(p.className, "AppProps") << p.name;
      marked[p.name] = metaTypeOf(p.type);
    }
  }
  // Comparing whole maps catches a preference missing from the table, an unexpected one and a
  // wrong type in a single check.
  EXPECT_EQ(marked, persisted);
}

// Every property the interface, the application and the dialogs name, with the type
// they use it as. aoInvert and aoDoubleSided are ints (0 or 1), not bools.
TEST(PropertyTable, everyPropertyTheProgramNamesExistsWithItsType) {
  // Names that share an owning object and a Qt type, so that one type id covers the whole list.
  struct Group {
    const QObject* object;
    int type;
    std::vector<const char*> names;
  };
  Fresh fresh;
  const Group groups[] = {
      {&fresh.app,
       QMetaType::Int,
       {"currentTool", "numTestAASamples", "dropBehavior", "selectionOpacity", "navigationPreset",
        "navigationPivotType", "snapshotCameraTypeDefault", "snapshotCameraType", "snapshotSamplesDefault",
        "snapshotSamples", "sequenceOutputTypesDefault", "snapshotEyeDistMMDefault", "snapshotEyeDistMM",
        "captureVideoPreset", "captureVideoFramerate", "iconSize", "liveLinkPort"}},
      {&fresh.app,
       QMetaType::Bool,
       {"useLocalSpace",
        "saveCamInConfig",
        "compactBLASes",
        "loadStartupScene",
        "pauseOnLostFocus",
        "safeAllocations",
        "importGeometry",
        "importMaterials",
        "importLights",
        "selectionOutlining",
        "selectionHighlighting",
        "selectionShadowing",
        "selectionInnerContours",
        "selectionHighlightMoves",
        "autoTrimCamera",
        "snapshotRotFocusDefault",
        "snapshotRotFocus",
        "snapshotDenoiseDefault",
        "snapshotDenoise",
        "snapshotMoblurDefault",
        "snapshotMoblur",
        "captureAudio",
        "showTabsOnHover",
        "showAllLights",
        "alwaysOnTop",
        "enlargeFont",
        "startLiveLinkServerWithApp",
        "telemetryEnabled"}},
      {&fresh.app,
       QMetaType::Float,
       {"camTransitionTime", "mouseSensitivity", "rollSnapAngleDeg", "sequenceFPSDefault", "sequenceFPS",
        "snapshotFovXDefault", "snapshotFovX", "snapshotFovYDefault", "snapshotFovY"}},
      {&fresh.app, QMetaType::QColor, {"selectionColor", "selectionHighlightColor"}},
      {&fresh.app, QMetaType::QSize, {"snapshotResDefault", "snapshotRes"}},
      {&fresh.app, QMetaType::LongLong, {"lastVersionCheckTime", "lastVersionClickTime"}},
      {&fresh.app, QMetaType::QString, {"untestedDriverWarned"}},
      {&fresh.scene,
       QMetaType::Bool,
       {"renderAAFilter",
        "renderGI",
        "renderReflections",
        "renderRefractions",
        "renderTransparentShadows",
        "renderClipOpacityMaps",
        "renderBumpMapping",
        "renderShadingGraph",
        "renderActivePixelsOverlay",
        "renderSGForGlossyAndGI",
        "renderLightCache",
        "renderLCFilterPrimaryRays",
        "renderClampSecondary",
        "postUseLUT",
        "postSpatialDenoising",
        "postTemporalDenoising",
        "postTemporalAA",
        "postBloom",
        "postMotionBlur",
        "postAnimatedNoise",
        "lightsEnabled",
        "lightsTree",
        "camUseFov",
        "camVertTiltCorrection",
        "camCollisionsUI",
        "camCollisionsCORE",
        "camDof",
        "camApertureSizeOverride",
        "camDofPolygonal",
        "envClamp1",
        "envImportanceSampling",
        "enableFog",
        "enableFog2",
        "isTestScene"}},
      {&fresh.scene,
       QMetaType::Double,
       {"renderNoiseThreshold",
        "renderMinReflGlossiness",
        "renderBumpMultiplier",
        "renderLCCellSize",
        "renderLCRetraceThreshold",
        "renderMaxSecondaryIntensity",
        "renderMetersScale",
        "postExposure",
        "postHighlightBurn",
        "postLutAmount",
        "postDenoiserAmount",
        "postSpatialStrength",
        "postBloomIntensity",
        "postBloomThreshold",
        "postMoblurExposureTime",
        "lightsGlobalMult",
        "camFov",
        "camFilmGateMM",
        "camFocalLengthMM",
        "camZoomFactor",
        "camVertTilt",
        "camHorTilt",
        "camVertShift",
        "camHorShift",
        "camMoveSpeed",
        "camAvatarHeight",
        "camStepHeightRatio",
        "camHeightTolerance",
        "camGravity",
        "camApertureSizeMM",
        "camFocusDistance",
        "camFNumber",
        "camISO",
        "camShutterSpeed",
        "camExposureValue",
        "camDofCenterBias",
        "camDofAniso",
        "camDofRotation",
        "envRotation",
        "envIntensity",
        "envAmbient",
        "backgroundRotation",
        "backgroundIntensity",
        "fogVisRangeInKm",
        "fogHeightInMeters",
        "fogStartDistInMeters",
        "fogMaxOpacity",
        "fogVisRangeInKm2",
        "fogHeightInMeters2",
        "fogStartDistInMeters2",
        "fogMaxOpacity2",
        "lightsTreeEvenSplitCoeff",
        "lightsTreeClampThreshold",
        "aoRadius",
        "aoDistribution",
        "aoFalloff",
        "aoBiasX",
        "aoBiasY",
        "aoBiasZ"}},
      {&fresh.scene,
       QMetaType::Int,
       {"renderLCSampleLimit",
        "renderBouncesTotal",
        "renderBouncesGI",
        "renderBouncesRefl",
        "renderBouncesRefr",
        "renderSamplesAreaLights",
        "renderRectSamplingMode",
        "renderMISMode",
        "postLutColorSpace",
        "postSpatialIterations",
        "postBloomIterations",
        "postDebugTex",
        "postOverscanH",
        "postOverscanV",
        "lightsTreeSamples",
        "camExposureMode",
        "camDofNumSides",
        "envMode",
        "backgroundMode",
        "backgroundMapping",
        "backgroundFit",
        "aoSamples",
        "aoInvert",
        "aoDoubleSided"}},
      {&fresh.scene,
       QMetaType::QColor,
       {"camWhiteBalance", "envColor", "backgroundColor", "fogColor", "fogColor2", "lightsGlobalColorMult"}},
      {&fresh.scene,
       QMetaType::QString,
       {"filenameScene", "filenameMainZEScene", "filenameLUT", "filenameHDRI", "filenameBackground",
        "errorLUT", "errorHDRI", "errorBackground"}},
  };
  // Counts the names found, to be compared with the size of the table after the loops.
  size_t count = 0;
  for (const Group& group : groups) {
    for (const char* name : group.names) {
      const QMetaObject* meta = group.object->metaObject();
      const int index = meta->indexOfProperty(name);
      // indexOfProperty returns -1 for an unknown name and an index below the offset for an
      // inherited property. One comparison therefore rejects both, and the ASSERT keeps a bad
      // index from reaching property() below.
      ASSERT_GE(index, meta->propertyOffset()) << name;
      EXPECT_EQ(meta->property(index).userType(), group.type) << name;
      ++count;
    }
  }
  // The loops show that the listed names exist; the total works the other way. A property added to
  // the table but to none of the groups makes the table larger than the count.
  EXPECT_EQ(count, settings::propertyTable().size());
}

TEST(DocumentTable, carriesEverySavedPropertyOnce) {
  // The twelve SceneProps properties that documents leave out. A new scene property is expected to
  // be saved unless it is added here.
  const std::set<std::string> notSaved = {"renderAAFilter", "renderMetersScale", "renderMISMode",
                                          "postDebugTex",   "camCollisionsCORE", "camHeightTolerance",
                                          "camGravity",     "isTestScene",       "filenameScene",
                                          "errorLUT",       "errorHDRI",         "errorBackground"};
  for (const PropertyInfo& p : settings::propertyTable()) {
    SCOPED_TRACE(p.name);
    const settings::DocumentMember* member = settings::documentMemberOf(p);
    // The two classes have opposite defaults: a scene property is saved unless it is listed above,
    // while an application property is saved only if it is compactBLASes or numTestAASamples.
    const bool saved =
        std::string_view(p.className) == "SceneProps"
            ? !notSaved.count(p.name)
            : std::string_view(p.name) == "compactBLASes" || std::string_view(p.name) == "numTestAASamples";
    // Comparing the two booleans checks both directions: a saved property must have a member, and
    // one that is not saved must have none.
    ASSERT_EQ(member != nullptr, saved);
    if (member) {
      // Following the links from property to member and back must end at the very same row, which
      // is why addresses are compared. Two properties therefore can't claim the same member.
      EXPECT_EQ(settings::propertyOf(*member), &p);
      // A property's link names the member that writes it, so it may not lead to a member that is
      // only read from older files.
      EXPECT_NE(member->write, settings::DocumentWrite::Never);
    }
  }
}

TEST(DocumentTable, namesMembersByTheirPaths) {
  // Examples where the document's path can't be guessed from the property's name. camDof joins the
  // section "camera/dof" and the key "enable", while filenameMainZEScene belongs to the root, so
  // its path is the key alone with no slash.
  const std::pair<const char*, const char*> paths[] = {
      {"camDof", "camera/dof/enable"},
      {"camFov", "camera/hfov_deg"},
      {"postUseLUT", "image_options/apply_lut"},
      {"renderGI", "options/enable_gi"},
      {"aoSamples", "dirt/num_samples"},
      {"compactBLASes", "additional_options/compact_blases"},
      {"postDenoiserAmount", "denoiser/denoiser_duration"},
      {"filenameMainZEScene", "root_filename"},
  };
  // The chain dereferences both lookups without a check, so a name added to this list must exist
  // in the table and be carried by documents.
  for (const auto& [name, path] : paths) {
    EXPECT_EQ(settings::memberPath(*settings::documentMemberOf(*settings::findProperty(name))), path) << name;
  }
  const auto members = settings::documentTable();
  // The 128 members are 119 saved scene properties (131 less the 12 left out), 2 application
  // properties, 5 special members and 2 that are only read.
  ASSERT_EQ(members.size(), 128u);
  // The table's order is the order of writing, so the first and last members are fixed here: a
  // document starts with the camera's depth-of-field switch and ends with the version, which
  // carries no property.
  EXPECT_EQ(settings::memberPath(members.front()), "camera/dof/enable");
  EXPECT_EQ(members.back().special, settings::DocumentSpecial::Version);
  EXPECT_EQ(settings::propertyOf(members.back()), nullptr);

  std::map<settings::DocumentSpecial, std::string> specials;
  std::vector<std::string> readOnly;
  for (const settings::DocumentMember& m : members) {
    // Gathers the path of each special member by its kind. A kind missing from the table reads
    // back below as an empty string through operator[], so its comparison fails without stopping
    // the test.
    if (m.special != settings::DocumentSpecial::None) specials[m.special] = settings::memberPath(m);
    if (m.write == settings::DocumentWrite::Never) readOnly.push_back(settings::memberPath(m));
  }
  EXPECT_EQ(specials[settings::DocumentSpecial::ViewTransform], "camera/transform");
  EXPECT_EQ(specials[settings::DocumentSpecial::ViewRollAngle], "camera/roll_angle");
  EXPECT_EQ(specials[settings::DocumentSpecial::AnimCurrentTime], "additional_options/anim_current_time");
  EXPECT_EQ(specials[settings::DocumentSpecial::AnimPlaybackSpeed],
            "additional_options/anim_mult_playback_speed");
  // The list is compared as a vector, so the read-only members must also keep their order in the
  // table.
  EXPECT_EQ(readOnly, (std::vector<std::string>{"camera/dof/focus_dist", "options/fog_range_meters"}));
  // The built-in defaults document is separate from the constructor's values: it gives
  // renderBouncesTotal as 15, while a fresh SceneProps holds 5.
  EXPECT_STREQ(settings::documentMemberOf(*settings::findProperty("renderBouncesTotal"))->builtinDefault,
               "15");
  // A null default means the member has no text in the built-in defaults document, which is
  // different from an empty text.
  EXPECT_EQ(settings::documentMemberOf(*settings::findProperty("envColor"))->builtinDefault, nullptr);
}

}  // namespace
