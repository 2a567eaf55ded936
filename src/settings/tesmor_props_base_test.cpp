// The setter, re-entrancy, re-emission and title rules of the property objects, typed
// and by name.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QVariant>
#include <QtGlobal>

#include <cmath>
#include <limits>

#include "settings/app_props.h"
#include "settings/property_table.h"
#include "settings/scene_props.h"

namespace {

// Every signal an object emits, by name, in order.
class SignalLog : public QObject {
  Q_OBJECT

 public:
  // Connects by QMetaMethod, which needs a receiver method known to the meta-object; that is why
  // this class has Q_OBJECT and a real slot instead of a lambda. The loop starts at method 0, so
  // inherited signals such as objectNameChanged are logged too.
  void listen(QObject* sender) {
    const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("record()"));
    const QMetaObject* meta = sender->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      if (method.methodType() == QMetaMethod::Signal && method.name() != "destroyed") {
        connect(sender, method, this, record);
      }
    }
  }
  QStringList names;

 public slots:
  // sender() and senderSignalIndex() identify the emission only while a signal is running this
  // slot, so it must not be called directly. It takes no arguments, which lets it match a signal
  // of any signature.
  void record() { names << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()); }
};

// The name must be a declared property of the object: an unknown one gives index -1, hence an
// invalid method that no spy can watch.
QMetaMethod notifySignalOf(const QObject& object, const char* name) {
  const QMetaObject* meta = object.metaObject();
  return meta->property(meta->indexOfProperty(name)).notifySignal();
}

// The values of an object's own properties, read through the meta-object.
QVariantList ownValues(const QObject& object) {
  QVariantList values;
  const QMetaObject* meta = object.metaObject();
  // Starting at propertyOffset() leaves out the inherited objectName. The order is that of
  // declaration, so two lists read from one object can be compared position by position.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    values << meta->property(i).read(&object);
  return values;
}

struct Objects {
  AppProps app;
  SceneProps scene;
  // A name that AppProps lacks falls through to the scene, even one that neither class declares.
  // "noSuchSetting" therefore still yields an object to try the write on.
  QObject& owner(const char* name) {
    return app.metaObject()->indexOfProperty(name) >= 0 ? static_cast<QObject&>(app) : scene;
  }
};

using TypedWrite = void (*)(Objects&, const QVariant&);

// One property of each type (and each class for colours and strings, whose setters
// take their argument differently) with a value other than its initial one.
struct SetterCase {
  const char* name;
  // Has to differ from the value of a fresh object. It is compared both with the value read back
  // and with the signal's argument.
  QVariant changed;
  // A plain function pointer, so the lambdas in the table can capture nothing. Each one must write
  // to the same object that Objects::owner finds for the name, because that is the object being
  // watched.
  TypedWrite typed;
};

// Some values are picked to expose partial handling: 1 << 40 has only zeros in its low 32 bits, so
// a setter narrowing to int would store 0, and the selection colour has an alpha of 40 that must
// survive.
const SetterCase kSetterCases[] = {
    {"renderGI", false, [](Objects& o, const QVariant& v) { o.scene.setRenderGI(v.toBool()); }},
    {"liveLinkPort", 20800, [](Objects& o, const QVariant& v) { o.app.setLiveLinkPort(v.toInt()); }},
    {"camTransitionTime", 2.5f,
     [](Objects& o, const QVariant& v) { o.app.setCamTransitionTime(v.toFloat()); }},
    {"renderMetersScale", 0.0254,
     [](Objects& o, const QVariant& v) { o.scene.setRenderMetersScale(v.toDouble()); }},
    {"lastVersionCheckTime", qlonglong(1) << 40,
     [](Objects& o, const QVariant& v) { o.app.setLastVersionCheckTime(v.toLongLong()); }},
    {"selectionColor", QColor(10, 20, 30, 40),
     [](Objects& o, const QVariant& v) { o.app.setSelectionColor(v.value<QColor>()); }},
    {"envColor", QColor(1, 2, 3),
     [](Objects& o, const QVariant& v) { o.scene.setEnvColor(v.value<QColor>()); }},
    // Same width, another height.
    {"snapshotRes", QSize(3840, 2000),
     [](Objects& o, const QVariant& v) { o.app.setSnapshotRes(v.toSize()); }},
    {"untestedDriverWarned", QString("531.18"),
     [](Objects& o, const QVariant& v) { o.app.setUntestedDriverWarned(v.toString()); }},
    {"filenameLUT", QString("/luts/warm.cube"),
     [](Objects& o, const QVariant& v) { o.scene.setFilenameLUT(v.toString()); }},
};

enum class Path { Typed, ByName };

void write(Objects& objects, const SetterCase& c, Path path, const QVariant& value) {
  if (path == Path::Typed) {
    c.typed(objects, value);
  } else {
    // setProperty reports whether the value was accepted, not whether it changed, so true is
    // expected for the writes that emit nothing as well.
    EXPECT_TRUE(objects.owner(c.name).setProperty(c.name, value));
  }
}

// Each case runs on fresh objects for each path, in three writes: the initial value (0 signals),
// the changed value (1 signal) and the changed value again (still 1).
TEST(PropertySetters, storeAndEmitOnlyOnChangeForEveryType) {
  for (const SetterCase& c : kSetterCases) {
    for (Path path : {Path::Typed, Path::ByName}) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::Typed ? " typed" : " by name"));
      Objects objects;
      QObject& owner = objects.owner(c.name);
      // The signal is looked up at run time because the property comes from the table; a member
      // pointer would fix it at compile time.
      QSignalSpy spy(&owner, notifySignalOf(owner, c.name));
      const QVariant initial = owner.property(c.name);
      // Without this guard a case whose value equals the initial one would fail later, at the
      // signal count, and look like a setter error.
      ASSERT_NE(initial, c.changed);

      write(objects, c, path, initial);
      EXPECT_EQ(spy.count(), 0);

      write(objects, c, path, c.changed);
      EXPECT_EQ(owner.property(c.name), c.changed);
      // An assertion rather than an expectation, because the next line indexes the first emission
      // and needs it to exist.
      ASSERT_EQ(spy.count(), 1);
      EXPECT_EQ(spy.at(0).at(0), c.changed);

      write(objects, c, path, c.changed);
      EXPECT_EQ(spy.count(), 1);
    }
  }
}

// NaN compares unequal even to itself, so writing the NaN already stored still counts as a change:
// three equal writes give three signals.
TEST(PropertySetters, nanNeverEqualsSoEveryWriteEmits) {
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const double nanD = std::numeric_limits<double>::quiet_NaN();
  for (Path path : {Path::Typed, Path::ByName}) {
    Objects objects;
    QSignalSpy floats(&objects.app, &AppProps::camTransitionTimeChanged);
    QSignalSpy doubles(&objects.scene, &SceneProps::renderMetersScaleChanged);
    for (int i = 0; i < 3; ++i) {
      if (path == Path::Typed) {
        objects.app.setCamTransitionTime(nanF);
        objects.scene.setRenderMetersScale(nanD);
      } else {
        objects.app.setProperty("camTransitionTime", nanF);
        objects.scene.setProperty("renderMetersScale", nanD);
      }
    }
    ASSERT_EQ(floats.count(), 3);
    ASSERT_EQ(doubles.count(), 3);
    EXPECT_TRUE(std::isnan(floats.at(2).at(0).toFloat()));
    EXPECT_TRUE(std::isnan(doubles.at(2).at(0).toDouble()));
    EXPECT_TRUE(std::isnan(objects.scene.renderMetersScale()));
  }
}

// QColor's equality includes the specification, so an HSV colour with the same RGBA as the stored
// RGB one is different. The writes rgb, hsv, rgb bring the count to 0, 1 and 2.
TEST(PropertySetters, aColourInAnotherSpecificationIsAChange) {
  for (Path path : {Path::Typed, Path::ByName}) {
    SceneProps scene;
    QSignalSpy spy(&scene, &SceneProps::envColorChanged);
    const QColor rgb(232, 244, 255);
    const QColor hsv = rgb.toHsv();
    // Checks two preconditions at once: a fresh scene already holds 232, 244, 255, and the HSV
    // conversion loses nothing, so only the specification can make the later writes count as
    // changes.
    ASSERT_EQ(hsv.rgba(), scene.envColor().rgba());

    const auto set = [&](const QColor& colour) {
      if (path == Path::Typed) {
        scene.setEnvColor(colour);
      } else {
        scene.setProperty("envColor", colour);
      }
    };
    set(rgb);
    EXPECT_EQ(spy.count(), 0);
    set(hsv);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(scene.envColor().spec(), QColor::Hsv);
    EXPECT_EQ(spy.at(0).at(0).value<QColor>().spec(), QColor::Hsv);
    set(rgb);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(scene.envColor().spec(), QColor::Rgb);
  }
}

TEST(PropertySetters, writesByNameConvertTheValue) {
  Objects objects;
  QSignalSpy ports(&objects.app, &AppProps::liveLinkPortChanged);
  EXPECT_TRUE(objects.app.setProperty("liveLinkPort", QString("20701")));
  // "20701" converts to the port a fresh object already has. No signal means the comparison is
  // made on the converted value, not on the string.
  EXPECT_EQ(ports.count(), 0);
  EXPECT_TRUE(objects.app.setProperty("liveLinkPort", QString("20801")));
  EXPECT_EQ(objects.app.liveLinkPort(), 20801);
  EXPECT_EQ(ports.count(), 1);

  QSignalSpy fogs(&objects.scene, &SceneProps::fogColorChanged);
  EXPECT_TRUE(objects.scene.setProperty("fogColor", QString("#102030")));
  EXPECT_EQ(objects.scene.fogColor(), QColor(0x10, 0x20, 0x30));
  EXPECT_EQ(fogs.count(), 1);
}

TEST(PropertySetters, anUnknownNameOrUnconvertibleValueChangesNothing) {
  struct Rejected {
    const char* name;
    QVariant value;
  };
  // Each value has no conversion to the property's type or fails in it. "3840x2160" reads like a
  // size, but QVariant does not turn strings into a QSize.
  const Rejected rejected[] = {
      {"noSuchSetting", 1},
      {"liveLinkPort", QString("not a port")},
      {"renderMetersScale", QString("one centimetre")},
      {"envColor", QString("not a colour")},
      {"snapshotRes", QString("3840x2160")},
      {"renderGI", QSize(1, 2)},
      {"filenameLUT", QSize(1, 2)},
  };
  for (const Rejected& r : rejected) {
    SCOPED_TRACE(r.name);
    Objects objects;
    SignalLog log;
    log.listen(&objects.app);
    // One log listens to both objects, so a signal from the object that was not written is caught
    // too.
    log.listen(&objects.scene);
    const QVariantList app = ownValues(objects.app);
    const QVariantList scene = ownValues(objects.scene);

    // For an undeclared name QObject returns false but keeps the value as a dynamic property;
    // ownValues reads declared properties only and so does not show it.
    EXPECT_FALSE(objects.owner(r.name).setProperty(r.name, r.value));
    EXPECT_EQ(ownValues(objects.app), app);
    EXPECT_EQ(ownValues(objects.scene), scene);
    EXPECT_TRUE(log.names.isEmpty()) << log.names.join(' ').toStdString();
  }
}

// A receiver of a property's signal that writes the property back, typed or by name.
TEST(PropertySetters, aSlotCannotWriteItsOwnPropertyButWritesOthers) {
  for (Path path : {Path::Typed, Path::ByName}) {
    SCOPED_TRACE(path == Path::Typed ? "typed" : "by name");
    SceneProps scene;
    QSignalSpy gi(&scene, &SceneProps::renderGIChanged);
    QSignalSpy reflections(&scene, &SceneProps::renderReflectionsChanged);
    // Both flags start false and are set only inside the slots, so the checks at the end also
    // prove that the slots ran.
    bool insideGI = false;
    bool insideReflections = false;
    QObject::connect(&scene, &SceneProps::renderGIChanged, [&](bool value) {
      // Asks by name and by index, which must agree. A plain setter's emission marks only its own
      // property and is not a refresh.
      insideGI = scene.isUpdating("renderGI") && scene.isUpdating(SceneProps::kRenderGI) &&
                 !scene.isUpdating("renderReflections") && !scene.isRefreshing();
      if (path == Path::Typed) {
        // Dropped, since renderGI is still emitting: after setRenderGI(false) the slot asks for
        // true, yet the value stays false and the count stays 1. The write to the other property
        // goes through and emits nested inside this one.
        scene.setRenderGI(!value);
        scene.setRenderReflections(value);
      } else {
        scene.setProperty("renderGI", !value);
        scene.setProperty("renderReflections", value);
      }
    });
    QObject::connect(&scene, &SceneProps::renderReflectionsChanged, [&](bool) {
      // Still inside renderGI's emission too.
      insideReflections = scene.isUpdating("renderReflections") && scene.isUpdating("renderGI");
    });

    EXPECT_FALSE(scene.isUpdating("renderGI"));
    scene.setRenderGI(false);
    EXPECT_FALSE(scene.renderGI());
    EXPECT_EQ(gi.count(), 1);
    EXPECT_FALSE(scene.renderReflections());
    EXPECT_EQ(reflections.count(), 1);
    EXPECT_TRUE(insideGI);
    EXPECT_TRUE(insideReflections);
    EXPECT_FALSE(scene.isUpdating("renderGI"));
    EXPECT_FALSE(scene.isUpdating("renderReflections"));
    EXPECT_FALSE(scene.isUpdating("noSuchSetting"));
    // Indexes outside the table, at either end, answer false just like an unknown name.
    EXPECT_FALSE(scene.isUpdating(SceneProps::kPropertyCount));
    EXPECT_FALSE(scene.isUpdating(-1));

    // Once the emission is over the property takes writes again.
    scene.setRenderGI(true);
    EXPECT_TRUE(scene.renderGI());
    EXPECT_EQ(gi.count(), 2);
  }
}

QStringList signalsInTableOrder(const char* className) {
  // The inherited objectName comes first in the meta-object's property order, so its signal is
  // expected ahead of those from the table.
  QStringList names{"objectNameChanged"};
  for (const settings::PropertyInfo& p : settings::propertyTable(className)) {
    names << QString::fromLatin1(p.name) + "Changed";
  }
  return names;
}

TEST(NotifyAll, emitsEverySignalOnceInPropertyOrder) {
  AppProps app;
  SceneProps scene;
  SignalLog appLog, sceneLog;
  appLog.listen(&app);
  sceneLog.listen(&scene);
  app.notifyAll();
  scene.notifyAll();

  EXPECT_EQ(appLog.names, signalsInTableOrder("AppProps"));
  // One signal for objectName plus one for each of the 61 table rows; the scene's 132 is 1 + 131
  // in the same way. Adding or removing a property means updating these counts, and the names
  // below if it is first or last.
  ASSERT_EQ(appLog.names.size(), 62);
  EXPECT_EQ(appLog.names[1], "currentToolChanged");
  EXPECT_EQ(appLog.names.back(), "telemetryEnabledChanged");
  EXPECT_EQ(sceneLog.names, signalsInTableOrder("SceneProps"));
  ASSERT_EQ(sceneLog.names.size(), 132);
  EXPECT_EQ(sceneLog.names[1], "renderAAFilterChanged");
  EXPECT_EQ(sceneLog.names.back(), "aoDoubleSidedChanged");

  // A second pass emits everything again, although nothing changed.
  app.notifyAll();
  EXPECT_EQ(appLog.names.size(), 124);
}

TEST(NotifyAll, passesTheCurrentValues) {
  AppProps app;
  SceneProps scene;
  // Set before the spies exist, so each spy sees only the emission of the pass. The properties not
  // set here must arrive with their initial values.
  app.setLiveLinkPort(20900);
  scene.setFogColor(QColor(1, 2, 3));
  QSignalSpy ports(&app, &AppProps::liveLinkPortChanged);
  QSignalSpy sizes(&app, &AppProps::snapshotResChanged);
  QSignalSpy times(&app, &AppProps::lastVersionCheckTimeChanged);
  QSignalSpy fovs(&scene, &SceneProps::camFovChanged);
  QSignalSpy fogs(&scene, &SceneProps::fogColorChanged);
  QSignalSpy paths(&scene, &SceneProps::filenameLUTChanged);
  app.notifyAll();
  scene.notifyAll();
  ASSERT_EQ(ports.count(), 1);
  EXPECT_EQ(ports.at(0).at(0).toInt(), 20900);
  ASSERT_EQ(sizes.count(), 1);
  EXPECT_EQ(sizes.at(0).at(0).toSize(), QSize(3840, 2160));
  ASSERT_EQ(times.count(), 1);
  EXPECT_EQ(times.at(0).at(0).toLongLong(), 0);
  ASSERT_EQ(fovs.count(), 1);
  EXPECT_EQ(fovs.at(0).at(0).toDouble(), 1.0);
  ASSERT_EQ(fogs.count(), 1);
  EXPECT_EQ(fogs.at(0).at(0).value<QColor>(), QColor(1, 2, 3));
  ASSERT_EQ(paths.count(), 1);
  EXPECT_EQ(paths.at(0).at(0).toString(), QString());
}

TEST(NotifyAll, isRefreshingOnlyDuringThePassAndSettersRunNormally) {
  SceneProps scene;
  // Must be connected before the slot below. Direct connections run in connection order, so the
  // spy records the pass's true before the nested false; connected afterwards, it would list false
  // first.
  QSignalSpy gi(&scene, &SceneProps::renderGIChanged);
  QSignalSpy reflections(&scene, &SceneProps::renderReflectionsChanged);
  bool refreshingInSlot = false;
  QObject::connect(&scene, &SceneProps::renderGIChanged, [&](bool value) {
    refreshingInSlot = scene.isRefreshing();
    // Unlike a setter's own emission, the pass does not block writes to the property it is
    // announcing. The nested emission carries false, so the condition ends the recursion after one
    // step.
    if (value) scene.setRenderGI(false);  // from the pass: the setter stores and emits
  });
  EXPECT_FALSE(scene.isRefreshing());
  scene.notifyAll();
  EXPECT_FALSE(scene.isRefreshing());
  EXPECT_TRUE(refreshingInSlot);
  EXPECT_FALSE(scene.renderGI());
  ASSERT_EQ(gi.count(), 2);
  EXPECT_TRUE(gi.at(0).at(0).toBool());
  EXPECT_FALSE(gi.at(1).at(0).toBool());
  EXPECT_EQ(reflections.count(), 1);  // the pass went on after the nested emission
  EXPECT_FALSE(scene.isUpdating("renderGI"));

  scene.propertyToText();  // the same pass by its other name
  // renderGI is false by now, so the slot writes nothing and this pass adds one emission to the
  // earlier two.
  EXPECT_EQ(gi.count(), 3);
}

QCoreApplication& application() {
  // QCoreApplication keeps references to argc and argv, so they are static like the application
  // itself. The first call creates the one instance for the whole process.
  static int argc = 1;
  static char name[] = "settings_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Upper-cases the texts of one translation context.
class UpperCaseTranslator : public QTranslator {
 public:
  // A null string means "no translation here", which makes Qt fall back to the source text for
  // other contexts.
  QString translate(const char* context, const char* source, const char*, int) const override {
    return qstrcmp(context, "SceneProps") == 0 ? QString::fromUtf8(source).toUpper() : QString();
  }
  // A translator with no loaded file counts as empty, and installTranslator returns false for an
  // empty one; the assertion in the test would then fail.
  bool isEmpty() const override { return false; }
};

TEST(Titles, registeredByTheFirstRead) {
  SceneProps scene;
  EXPECT_EQ(scene.titleOf("renderGI"), QString());
  EXPECT_TRUE(scene.renderGI());
  EXPECT_EQ(scene.titleOf("renderGI"), "Enable GI");

  // Registered, but with an empty title.
  EXPECT_EQ(scene.titleOf("aoRadius"), QString());
  // Reads only to trigger registration. The result is empty before and after, so titleOf cannot
  // tell an unregistered title from an empty one.
  scene.aoRadius();
  EXPECT_EQ(scene.titleOf("aoRadius"), QString());
  EXPECT_EQ(scene.titleOf("noSuchSetting"), QString());

  // A read by name goes through the getter.
  scene.property("fogVisRangeInKm2");
  EXPECT_EQ(scene.titleOf("fogVisRangeInKm2"), "Fog visibility range in kilometers");

  AppProps app;
  app.liveLinkPort();
  EXPECT_EQ(app.titleOf("liveLinkPort"), QString());
}

TEST(Titles, notifyAllRegistersEveryTitle) {
  AppProps app;
  SceneProps scene;
  app.notifyAll();
  scene.notifyAll();
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    SCOPED_TRACE(p.name);
    // The class names are compared as string_view because comparing the char pointers would
    // compare addresses, not text.
    const QString& title =
        std::string_view(p.className) == "AppProps" ? app.titleOf(p.name) : scene.titleOf(p.name);
    EXPECT_EQ(title, QString::fromUtf8(p.title));
    if (std::string_view(p.className) == "AppProps") {
      EXPECT_TRUE(title.isEmpty());
    }
  }
  // A literal check beside the loop, which takes its expected titles from the table and would not
  // notice a wrong title there.
  EXPECT_EQ(scene.titleOf("camExposureMode"), "Exposure Mode");
}

TEST(Titles, translatedOnceInTheScenePropsContextPerObject) {
  application();
  SceneProps before;
  before.renderGI();

  UpperCaseTranslator upper;
  ASSERT_TRUE(QCoreApplication::installTranslator(&upper));
  SceneProps during;
  during.renderGI();
  // Reads again with the translator installed: the title registered by the first read has to stay
  // as it was.
  before.renderGI();
  EXPECT_EQ(during.titleOf("renderGI"), "ENABLE GI");
  EXPECT_EQ(before.titleOf("renderGI"), "Enable GI");  // registered before, not again
  AppProps app;
  app.currentTool();
  EXPECT_EQ(app.titleOf("currentTool"), QString());
  // The translator is a local, and it has to go before the objects below register their titles, or
  // "after" would get the upper-case text.
  QCoreApplication::removeTranslator(&upper);

  during.renderGI();
  EXPECT_EQ(during.titleOf("renderGI"), "ENABLE GI");
  SceneProps after;  // each object keeps its own registration
  after.renderGI();
  EXPECT_EQ(after.titleOf("renderGI"), "Enable GI");
}

TEST(SceneProps, isNotLoadingADocumentUnlessTold) {
  SceneProps scene;
  EXPECT_FALSE(scene.isLoadingDocument());
  scene.setLoadingDocument(true);
  EXPECT_TRUE(scene.isLoadingDocument());
}

}  // namespace

#include "tesmor_props_base_test.moc"
