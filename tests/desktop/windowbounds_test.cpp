// Window helpers: the bounds text a window keeps in the display preferences, the rules for
// applying a stored one, writing only a change, and the window's picture on the Desktop.
#include "core/asciicase.h"
#include "desktop/windowbounds.h"
#include "tests/support/desktopfixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QScreen>
#include <QStandardPaths>

namespace {

using KestrixTest::DesktopTest;

// Counts the changes of one display preference.
class KeyChanges : public OVListenerInterface {
public:
    // Listens to the "displayPrefs" model from construction until destruction, so the count covers
    // only the object's lifetime.
    explicit KeyChanges(std::string key) : myKey(std::move(key)) {
        OVEventGlobals::ListenTo(this, OVModelGlobals::model("displayPrefs").get());
    }
    ~KeyChanges() override { OVEventGlobals::stopListening(this); }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
        // Adds 1 for each ModelKeyChanged event whose key matches myKey under OVAsciiCase::equal;
        // every other event adds 0.
        myCount += OVAsciiCase::equal(event->name(), "ModelKeyChanged") &&
                   OVAsciiCase::equal(event->getNamedParameter("key").toString(), myKey);
    }
    [[nodiscard]] int count() const noexcept { return myCount; }

private:
    std::string myKey;
    int myCount = 0;
};

class WindowBoundsTest : public DesktopTest {
protected:
    // Starts the app after the fixture's own setup, so the display preferences exist for every
    // test.
    void SetUp() override {
        DesktopTest::SetUp();
        startApp();
    }
};

TEST_F(WindowBoundsTest, AStoredTextAppliesOnlyWhenOnAScreenAndNotAtTheOrigin) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A rectangle that begins 50 pixels past the primary screen's bottom-right corner, and so lies
    // wholly off that screen.
    const QString outside =
        QStringLiteral("%1,%2,300,200").arg(screen.right() + 50).arg(screen.bottom() + 50);
    const struct {
        QString stored;
        bool applies;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("0,0,300,200"), false},
        {outside, false},
        {QStringLiteral("-400,100,300,200"), false},
        {QStringLiteral("not,a,bounds,text"), false},
        {QStringLiteral("100,120,310,210"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QWidget window;
        window.move(40, 50);
        window.resize(200, 100);
        // The stored text has the form "x,y,width,height".
        OVDesktopApp::setDisplayPref("Filter:7", c.stored.toStdString());
        // When the text does not apply, the window keeps 40,50 and 200 by 100, which its bounds
        // text shows as "40,50,200,100".
        EXPECT_EQ(OVModelEditorGlobals::setBounds(window, QStringLiteral("Filter:7")), c.applies);
        EXPECT_EQ(OVModelEditorGlobals::bounds(window),
                  c.applies ? c.stored : QStringLiteral("40,50,200,100"));
        // Moved back because setBounds may have moved it; setPosition then takes only the stored x
        // and y, 100 and 120.
        window.move(40, 50);
        EXPECT_EQ(OVModelEditorGlobals::setPosition(window, QStringLiteral("Filter:7")), c.applies);
        EXPECT_EQ(window.pos(), c.applies ? QPoint(100, 120) : QPoint(40, 50));
    }
}

// Bounds go under the window's title unless a name is given, and are written only on a change.
TEST_F(WindowBoundsTest, BoundsAreWrittenUnderTheTitleOnlyWhenTheyChange) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Status"));
    window.move(60, 70);
    window.resize(320, 240);
    // Counts changes of the key the bounds go under, which is the window's title.
    KeyChanges changes("Status");
    OVModelEditorGlobals::saveBounds(window);
    EXPECT_EQ(OVDesktopApp::displayPref("Status").toString(), "60,70,320,240");
    // Saving the same bounds again sends no change, so the count stays at 1.
    OVModelEditorGlobals::saveBounds(window);
    EXPECT_EQ(changes.count(), 1);
    window.move(61, 70);
    // savePosition writes the whole bounds text, with the new x and the old size.
    OVModelEditorGlobals::savePosition(window);
    EXPECT_EQ(OVDesktopApp::displayPref("Status").toString(), "61,70,320,240");
    EXPECT_EQ(changes.count(), 2);
    OVModelEditorGlobals::savePosition(window);
    EXPECT_EQ(changes.count(), 2);
}

// The picture goes to the Desktop as the title + ".jpg", then "copy", "copy 2".
TEST_F(WindowBoundsTest, APictureOfTheWindowGoesToTheDesktopUnderItsTitle) {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The Desktop lies inside the test home, so the pictures land there.
    ASSERT_TRUE(desktop.startsWith(myHome.root()));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kestrix Mail"));
    window.resize(300, 200);
    window.show();
    // Each save finds the previous name taken and adds "copy", then "copy 2".
    for (const char* name :
         {"Kestrix Mail.jpg", "Kestrix Mail copy.jpg", "Kestrix Mail copy 2.jpg"})
        EXPECT_EQ(OVModelEditorGlobals::savePicture(window), desktop + QLatin1Char('/') + name);
    const QImage picture(desktop + QStringLiteral("/Kestrix Mail.jpg"));
    EXPECT_EQ(picture.size(), window.grab().size());
    // A window with an empty title is saved as "Untitled Window.jpg".
    window.setWindowTitle(QString());
    EXPECT_EQ(OVModelEditorGlobals::savePicture(window),
              desktop + QStringLiteral("/Untitled Window.jpg"));
}

TEST_F(WindowBoundsTest, APictureThatCannotBeSavedRaisesItsError) {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Puts a file where the Desktop folder goes, so no picture can be written there.
    QDir(desktop).removeRecursively();
    KestrixTest::writeFile(desktop, "a file where the folder should be");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kestrix Mail"));
    window.resize(100, 100);
    try {
        OVModelEditorGlobals::savePicture(window);
        ADD_FAILURE() << "no error";
    } catch (const OVException& error) {
        EXPECT_EQ(error.message(), "Problem saving the screenshot");
        ASSERT_FALSE(error.stack().empty());
        // The last stack entry names the method and the window's title.
        EXPECT_EQ(error.stack().back(), "OVModelEditorGlobals.savePicture Kestrix Mail");
    }
}

} // namespace
