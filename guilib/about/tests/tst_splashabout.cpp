// The splash and about window composes the product image, the co-branding
// images beside the program, the version line and the rights notice, and
// answers clicks; the designer's splash gives its version line; the check
// message box answers the button codes and keeps its check box.
#include "guilib/about/checkmessagebox.h"
#include "guilib/about/splashaboutdialog.h"
#include "guilib/about/splashscreen.h"
#include "core/environment/envmanager.h"
#include "tests/support/files.h"
#include "tests/support/screenshots.h"
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

const char *const kArguments[] = {"tst_splashabout", nullptr};

// A splash window with a fixed version text.
class VersionedSplash : public GuiLib::SplashAboutDialog
{
public:
    VersionedSplash(const QString &image, bool ignore)
        : GuiLib::SplashAboutDialog(nullptr, image, ignore)
    {
    }
    // A fixed text makes the drawn version predictable and also sets the size of versionHitRect(),
    // which the click tests aim at.
    QString getVersionString() const override { return QStringLiteral("Product 08"); }
};

// The file suffix selects the format, so a .jpg path gives a lossy image whose pixels may differ
// slightly from the colour asked for.
bool writeImage(const QString &path, int width, int height, const QColor &colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path);
}

} // namespace

// The tests share two things outside their own windows: the global environment and the CoBranding
// folder beside the program's folder. cleanup() resets both after each test, so a test may change
// them without affecting the next.
class tst_SplashAbout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void pictureWithoutCoBranding();
    void coBrandingImagesStackBelow();
    void plainClickCloses();
    void controlClickShowsChangeNumber();
    void aboutRunsModallyUntilClicked();
    void closedWhileShowingEndsTheModalRun_data();
    void closedWhileShowingEndsTheModalRun();
    void noticeFollowsCustomisation();
    void designerVersionLine_data();
    void designerVersionLine();
    void designerSplashScreenshot();

    void checkBoxAnswers_data();
    void checkBoxAnswers();
    void checkBoxLayout();

private:
    QString coBrandingFolder() const;
    QString customization(const QString &identity, const QString &copyRight = QString());

    QTemporaryDir m_dir;
    QString m_product;
    // Numbers the customisation files, so that each call of customization() writes a new one.
    int m_files = 0;
};

void tst_SplashAbout::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_product = m_dir.filePath(QStringLiteral("product.png"));
    QVERIFY(writeImage(m_product, 100, 50, QColor(200, 0, 0)));
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"),
                                   QStringLiteral("Lomvard"), kArguments);
    // Clears what an interrupted earlier run may have left behind; leftover images would make the
    // pictures higher than the tests expect.
    QDir(coBrandingFolder()).removeRecursively();
}

// Qt Test runs this after each test function and each data row, also after a failed one, so images
// and customisation do not leak onward.
void tst_SplashAbout::cleanup()
{
    QDir(coBrandingFolder()).removeRecursively();
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"),
                                   QStringLiteral("Lomvard"), kArguments);
}

void tst_SplashAbout::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

// Reaches the same place as SplashAboutDialog::coBrandingDir(), but does not need the folder to
// exist, since filePath() only joins the names. That lets the tests create and remove it.
QString tst_SplashAbout::coBrandingFolder() const
{
    QDir dir(QCoreApplication::applicationDirPath());
    dir.cdUp();
    return dir.filePath(QStringLiteral("CoBranding"));
}

QString tst_SplashAbout::customization(const QString &identity, const QString &copyRight)
{
    const QString path = m_dir.filePath(QStringLiteral("custom%1.xml").arg(++m_files));
    QString xml = QStringLiteral("<Customization><ProductIdentity>%1</ProductIdentity>")
                      .arg(identity);
    if (!copyRight.isEmpty())
        xml += QStringLiteral("<CopyRight>%1</CopyRight>").arg(copyRight);
    xml += QStringLiteral("</Customization>");
    return TestSupport::writeFile(path, xml.toUtf8()) ? path : QString();
}

void tst_SplashAbout::pictureWithoutCoBranding()
{
    // Ignoring customisation makes the window use the given image path as it is, together with the
    // built-in notice.
    VersionedSplash splash(m_product, true);
    // The base constructor only prepares the window; initialShow() is what draws and shows it.
    QVERIFY(splash.isHidden());
    splash.initialShow();
    QVERIFY(splash.isVisible());
    QCOMPARE(splash.size(), QSize(500, 425));
    QCOMPARE(splash.picture().size(), QSize(500, 425));
    // The 100 x 50 product image fills the whole 500 x 425.
    const QImage picture = splash.picture().toImage();
    // Both points lie left of the text box, which starts at x = 335, so no text can cover them.
    // Row 410 is also far below the image's own 50 rows and is red only if the image was scaled.
    QCOMPARE(QColor(picture.pixel(10, 410)), QColor(200, 0, 0));
    QCOMPARE(QColor(picture.pixel(20, 200)), QColor(200, 0, 0));
    QCOMPARE(splash.drawnVersion(), QStringLiteral("Product 08"));
    QVERIFY(splash.drawnNotice().startsWith(QChar(0x00A9)));
    QVERIFY(splash.windowFlags() & Qt::SplashScreen);
}

void tst_SplashAbout::coBrandingImagesStackBelow()
{
    QVERIFY(QDir().mkpath(coBrandingFolder()));
    QVERIFY(writeImage(QDir(coBrandingFolder()).filePath(QStringLiteral("a.png")), 300, 100,
                       QColor(0, 160, 0)));
    QVERIFY(writeImage(QDir(coBrandingFolder()).filePath(QStringLiteral("b.jpg")), 500, 60,
                       QColor(0, 0, 200)));
    // Matches the *.png filter but does not load, so it must be skipped without adding height. The
    // .txt file below is already kept out by the filter.
    QVERIFY(TestSupport::writeFile(QDir(coBrandingFolder()).filePath(QStringLiteral("c.png")),
                                   "not an image"));
    QVERIFY(TestSupport::writeFile(QDir(coBrandingFolder()).filePath(QStringLiteral("d.txt")),
                                   "ignored"));
    VersionedSplash splash(m_product, true);
    splash.initialShow();
    // 425 for the product image plus 100 and 60 for the two that load gives 585.
    QCOMPARE(splash.size(), QSize(500, 585));
    const QImage picture = splash.picture().toImage();
    QList<QColor> bands;
    // The folder is listed unsorted, so either image may come first. Row 430 is in the first band
    // both ways, and row 530 in the second: that one starts at 525 after the green image or at 485
    // after the blue one.
    for (int y : {430, 530}) {
        const QColor colour(picture.pixel(250, y));
        // Thresholds instead of exact colours, because the blue image went through JPEG.
        QVERIFY2(colour.green() > 140 || colour.blue() > 170, qPrintable(colour.name()));
        bands.append(colour);
    }
    QVERIFY(bands.at(0) != bands.at(1));
    // Each band is as high as its image: 100 then 60.
    const QColor firstBand = bands.at(0);
    // The first band's last row is 524 if green came first (425 + 99) and 484 if blue did (425 +
    // 59). A band drawn too short would show the other colour there.
    QCOMPARE(QColor(picture.pixel(250, 425 + (firstBand.green() > 140 ? 99 : 59))), firstBand);
    QVERIFY(!TestSupport::saveScreenshot(&splash, QStringLiteral("splash-cobranding")).isEmpty());
}

void tst_SplashAbout::plainClickCloses()
{
    VersionedSplash splash(m_product, true);
    splash.initialShow();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    // A Control-click outside the version text closes it as well.
    QTest::mouseClick(&splash, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 300));
    QVERIFY(splash.isHidden());
    splash.initialShow();
    // A click on the version text without Control takes the same hide() path, so the change number
    // must stay off.
    QTest::mouseClick(&splash, Qt::LeftButton, {}, splash.versionHitRect().center());
    QVERIFY(splash.isHidden());
    QVERIFY(!splash.showRevision());
}

void tst_SplashAbout::controlClickShowsChangeNumber()
{
    VersionedSplash splash(m_product, true);
    splash.initialShow();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    // Control and the hit area together make mousePressEvent() set the revision flag and call
    // initialShow() again, which redraws the picture in the open window.
    QTest::mouseClick(&splash, Qt::LeftButton, Qt::ControlModifier,
                      splash.versionHitRect().center());
    QVERIFY(splash.isVisible());
    QVERIFY(splash.showRevision());
    // The number after the dash is read from the revision resource, so this expectation depends on
    // the text built into the test program.
    QCOMPARE(splash.drawnVersion(), QStringLiteral("Product 08 - 4711"));
    QVERIFY(!TestSupport::saveScreenshot(&splash, QStringLiteral("about-with-change")).isEmpty());
}

void tst_SplashAbout::aboutRunsModallyUntilClicked()
{
    // The about use: run with exec() over a main window; a Control-click on
    // the version text shows the change number and keeps it open, the
    // next plain click ends the modal run.
    QWidget mainWindow;
    // Declared after mainWindow so that it is destroyed first; in the opposite order the parent
    // would delete this stack object as its child.
    VersionedSplash about(m_product, true);
    // The flags are passed on because setParent() with a parent alone would turn the window into
    // an embedded child widget.
    about.setParent(&mainWindow, about.windowFlags());
    QStringList steps;
    QTimer responder;
    // exec() blocks this function, so the clicks have to come from a timer that fires inside the
    // modal loop.
    responder.setInterval(20);
    connect(&responder, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != &about || !about.isVisible())
            return;
        // The revision flag serves as the step marker: while it is off, a tick sends the
        // Control-click; once it is on, the next tick sends the closing click.
        if (!about.showRevision()) {
            QTest::mouseClick(&about, Qt::LeftButton, Qt::ControlModifier,
                              about.versionHitRect().center());
            // Visibility is read after the click, so a window that the Control-click closed is
            // recorded as such.
            steps.append(about.isVisible() ? QStringLiteral("revision shown")
                                           : QStringLiteral("closed early"));
            return;
        }
        QTest::mouseClick(&about, Qt::LeftButton, {}, QPoint(20, 300));
        steps.append(QStringLiteral("clicked"));
    });
    // Bounded: a window that never closes fails the test instead of hanging.
    QTimer::singleShot(10000, &about, [&] {
        steps.append(QStringLiteral("timed out"));
        // 99 is neither Accepted nor Rejected, so a timed-out run also fails the check on the
        // result.
        about.done(99);
    });
    responder.start();
    const int result = about.exec();
    responder.stop();
    QCOMPARE(steps, (QStringList{QStringLiteral("revision shown"), QStringLiteral("clicked")}));
    // A click only hides the window and sets no result, so the Rejected that exec() stores at its
    // start is what comes back.
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(about.isHidden());
    // QDialog::exec() puts back the modality it found, here the one set by the constructor.
    QVERIFY(about.isModal());
    QCOMPARE(about.drawnVersion(), QStringLiteral("Product 08 - 4711"));
}

void tst_SplashAbout::closedWhileShowingEndsTheModalRun_data()
{
    // Holds the name of a slot, which the test invokes by name on the window.
    QTest::addColumn<QString>("close");
    QTest::addColumn<int>("result");
    // hide() sets no result, unlike the other two slots, so this row relies on the value exec()
    // stores before showing.
    QTest::newRow("click") << QStringLiteral("hide") << int(QDialog::Rejected);
    QTest::newRow("reject") << QStringLiteral("reject") << int(QDialog::Rejected);
    QTest::newRow("accept") << QStringLiteral("accept") << int(QDialog::Accepted);
}

void tst_SplashAbout::closedWhileShowingEndsTheModalRun()
{
    // Before the application's loop runs (as here and at start-up), showing
    // a splash window processes pending events: a close that is already
    // waiting (a click, a timer) comes in while the window is being shown,
    // before the modal loop exists.
    QFETCH(QString, close);
    QFETCH(int, result);
    QWidget mainWindow;
    VersionedSplash about(m_product, true);
    about.setParent(&mainWindow, about.windowFlags());
    bool closeOnShow = true;
    struct CloseOnShow : QObject
    {
        std::function<void()> onShow;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                onShow();
            // False lets the show event continue to the window; the filter only observes it.
            return false;
        }
    } filter;
    filter.onShow = [&] {
        // Queued, so that the close is not run inside the show event but waits as a posted event,
        // to be picked up when Qt processes pending events during show().
        if (closeOnShow)
            QMetaObject::invokeMethod(&about, close.toLatin1().constData(), Qt::QueuedConnection);
    };
    about.installEventFilter(&filter);
    // A modal loop that runs on with the window hidden is the fault; it is
    // noted and ended so that the test fails instead of hanging.
    bool hiddenInModalRun = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, [&] {
        // Loop level 0 means that no event loop is running and the timer fired from the event
        // processing inside show(). A window hidden at that point is expected; only one hidden
        // while a loop runs counts.
        if (QThread::currentThread()->loopLevel() == 0 || !about.isHidden())
            return;
        hiddenInModalRun = true;
        // Switched off first, or the show() below would queue one more close.
        closeOnShow = false;
        // Hiding is what ends the modal loop, so the window has to be visible again before
        // reject() can hide it.
        about.show();
        about.reject();
    });
    watch.start();
    const int answer = about.exec();
    watch.stop();
    QVERIFY(!hiddenInModalRun);
    QCOMPARE(answer, result);
    QVERIFY(about.isHidden());

    // A window shown before the run (as the designer's splash shows itself)
    // and closed while shown again behaves the same.
    closeOnShow = false;
    about.initialShow();
    QVERIFY(about.isVisible());
    // Hidden again because exec() must really show the window: show() on a visible one sends no
    // show event, and the filter would never queue the close.
    about.hide();
    closeOnShow = true;
    watch.start();
    QCOMPARE(about.exec(), result);
    watch.stop();
    QVERIFY(!hiddenInModalRun);
    QVERIFY(about.isHidden());
}

void tst_SplashAbout::noticeFollowsCustomisation()
{
    const QString file = customization(QStringLiteral("<ProductName>Acme Flow</ProductName>"),
                                       QStringLiteral("2026 Acme Print Works"));
    QVERIFY(!file.isEmpty());
    // Must precede the windows below, because the image path is chosen in the constructor and the
    // notice is read in initialShow().
    DVCore::EnvManager::initialize(file, QStringLiteral("Lomvard"), QStringLiteral("Lomvard"),
                                   kArguments);
    VersionedSplash customised(m_product, false);
    customised.initialShow();
    QCOMPARE(customised.drawnNotice(), QChar(0x00A9) + QStringLiteral("2026 Acme Print Works"));
    // Same environment as the window above; only the flag differs, so a different notice proves
    // that the flag is obeyed.
    VersionedSplash builtIn(m_product, true);
    builtIn.initialShow();
    QVERIFY(builtIn.drawnNotice() != customised.drawnNotice());
    QVERIFY(builtIn.drawnNotice().startsWith(QChar(0x00A9)));
}

void tst_SplashAbout::designerVersionLine_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("builtIn");
    QTest::addColumn<QString>("line");
    const QString customised = QStringLiteral(
        "<ProductName>Acme Flow</ProductName><ReleaseVersionNumber>10</ReleaseVersionNumber>"
        "<UpdateVersionNumber>0</UpdateVersionNumber><ReleaseType>Beta</ReleaseType>"
        "<ReleaseTypeNumber>2</ReleaseTypeNumber>");
    QTest::newRow("no customisation") << QString() << false << QStringLiteral("Lomvard 08, update 8");
    // Carries the full customisation, yet expects the same line as the row above, because the
    // built-in flag skips the customised values.
    QTest::newRow("built-in identity") << customised << true << QStringLiteral("Lomvard 08, update 8");
    // Update 0 drops the ", update" part altogether, while the release type brings its number in
    // parentheses.
    QTest::newRow("customised") << customised << false << QStringLiteral("Acme Flow 10 (Beta 2)");
    // Three characters are cut from "Acme 00", which takes the blank as well: "Acme" + "123".
    QTest::newRow("three-character release")
        << QStringLiteral("<ProductName>Acme</ProductName><ReleaseVersionNumber>123"
                          "</ReleaseVersionNumber><UpdateVersionNumber>3</UpdateVersionNumber>")
        << false << QStringLiteral("Acme123, update 3");
    // An empty release cuts nothing, so "00" stays. "x" reads as 0 and drops the update; "y" also
    // reads as 0, but is still printed because the type is not empty.
    QTest::newRow("empty release, odd numbers")
        << QStringLiteral("<ProductName>Acme</ProductName><UpdateVersionNumber>x"
                          "</UpdateVersionNumber><ReleaseType>RC</ReleaseType>"
                          "<ReleaseTypeNumber>y</ReleaseTypeNumber>")
        << false << QStringLiteral("Acme 00 (RC 0)");
}

void tst_SplashAbout::designerVersionLine()
{
    QFETCH(QString, identity);
    QFETCH(bool, builtIn);
    QFETCH(QString, line);
    // Without an identity, the row uses the uncustomised environment that initTestCase() or the
    // last cleanup() set up.
    if (!identity.isEmpty())
        DVCore::EnvManager::initialize(customization(identity), QStringLiteral("Lomvard"),
                                       QStringLiteral("Lomvard"), kArguments);
    Omvika::SplashScreen splash(nullptr, builtIn);
    QVERIFY(splash.isVisible());
    QCOMPARE(splash.getVersionString(), line);
    // The drawn text was composed during construction, so this shows that the derived version line
    // was already in use then.
    QCOMPARE(splash.drawnVersion(), line);
}

void tst_SplashAbout::designerSplashScreenshot()
{
    Omvika::SplashScreen splash(nullptr, false);
    QCOMPARE(splash.imagePath(), Omvika::SplashScreen::kImage);
    // At exactly this size the product image is drawn without scaling.
    QCOMPARE(QPixmap(Omvika::SplashScreen::kImage).size(), QSize(500, 425));
    QVERIFY(!QPixmap(Omvika::SplashScreen::kImage).hasAlphaChannel());
    QCOMPARE(splash.size(), QSize(500, 425));
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QVERIFY(!TestSupport::saveScreenshot(&splash, QStringLiteral("splash")).isEmpty());
    // finish() ignores its argument and just closes, so null will do.
    splash.finish(nullptr);
    QVERIFY(splash.isHidden());
}

void tst_SplashAbout::checkBoxAnswers_data()
{
    QTest::addColumn<int>("button"); // 0 yes, 1 no, 2 cancel, 3 escape
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("code");
    QTest::newRow("yes") << 0 << true << int(QMessageBox::Yes);
    QTest::newRow("no") << 1 << false << int(QMessageBox::No);
    QTest::newRow("cancel") << 2 << true << int(QMessageBox::Cancel);
    // Escape is handled by QDialog itself, which rejects with 0; buttonClicked() is not involved.
    // The tick is expected to survive that too.
    QTest::newRow("escape") << 3 << true << 0;
}

void tst_SplashAbout::checkBoxAnswers()
{
    QFETCH(int, button);
    QFETCH(bool, tick);
    QFETCH(int, code);
    GuiLib::CheckMessageBox box(QStringLiteral("Quit"), QStringLiteral("Keep processing?"));
    // Queued before exec() and run by its loop, since exec() does not return until the box is
    // closed.
    QTimer::singleShot(0, &box, [&] {
        if (!QTest::qWaitForWindowExposed(&box)) {
            // -1 matches no expected code, so a box that never appears fails the row instead of
            // blocking it.
            box.done(-1);
            return;
        }
        if (tick)
            QTest::mouseClick(box.m_checkBox, Qt::LeftButton);
        if (button == 3) {
            QTest::keyClick(&box, Qt::Key_Escape);
            return;
        }
        // The order follows the numbers of the button column: 0 yes, 1 no, 2 cancel.
        QPushButton *buttons[] = {box.m_yesButton, box.m_noButton, box.m_cancelButton};
        QTest::mouseClick(buttons[button], Qt::LeftButton);
    });
    QCOMPARE(box.exec(), code);
    // The box is only hidden after exec(), not destroyed, so its tick can still be read.
    QCOMPARE(box.isChecked(), tick);
}

void tst_SplashAbout::checkBoxLayout()
{
    GuiLib::CheckMessageBox box(QStringLiteral("Quit"),
                                QStringLiteral("Shall the server keep processing flows after the "
                                               "designer exits?"));
    QVERIFY(box.isModal());
    QCOMPARE(box.windowTitle(), QStringLiteral("Quit"));
    QCOMPARE(box.m_yesButton->text(), QStringLiteral("&Yes"));
    QCOMPARE(box.m_checkBox->text(), QStringLiteral("Don't ask me again"));
    QVERIFY(!box.m_checkBox->isChecked());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The constructor asks for focus before the window exists on screen; it arrives only once the
    // window is active, so the check retries instead of looking once.
    QTRY_COMPARE(QApplication::focusWidget(), box.m_yesButton);
    QCOMPARE(box.maximumSize(), box.sizeHint());
    QVERIFY(!TestSupport::saveScreenshot(&box, QStringLiteral("check-message-box")).isEmpty());
}

// Creates the application object that widgets need and runs the private slots of the class. The
// .moc include after it is required because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_SplashAbout)
#include "tst_splashabout.moc"
