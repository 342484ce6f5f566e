/*
 * Checks the helpers that the value dialogs share: error icon, separators, window placement,
 * numbered names and the lookup of translated button texts. Each data-driven test takes its rows
 * from the _data slot of the same name. Two things reach beyond a single test, the registered app
 * proxy and an installed translator. cleanup() lets go of the first, and the translation test
 * removes the second itself.
 */
#include "guilib/valuedialogs/datafieldsdialog.h"
#include "guilib/valuedialogs/dialogframe.h"
#include "guilib/valuedialogs/emailaccountsdialog.h"
#include "guilib/valuedialogs/emailinfodialog.h"
#include "guilib/valuedialogs/globaldatafieldsdialog.h"
#include "guilib/valuedialogs/selectfromlibrarydialog.h"
#include "guilib/valuedialogs/selectfromlistdialog.h"
#include "guilib/valuedialogs/validatedtextdialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QApplication>
#include <QDialog>
#include <functional>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QTest>

using namespace GuiLib;

class TestDialogFrame : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void errorIconsAreShipped_data();
    void errorIconsAreShipped();
    void separators();
    void finishWithAndWithoutHost();
    void alignWithoutWindowDoesNothing();
    void firstFreeNumbered_data();
    void firstFreeNumbered();
    void textsTranslatedInTheDialogsContext_data();
    void textsTranslatedInTheDialogsContext();
};

using DialogFactory = std::function<QDialog *()>;
// Test columns hold their values by metatype, so the factory type must be declared before
// addColumn() and QFETCH can carry it.
Q_DECLARE_METATYPE(DialogFactory)

void TestDialogFrame::cleanup()
{
    // Runs after every test and data row. The test that makes a FakeAppProxy never deletes it and
    // leaves it to this call, so the next test starts without a host.
    IPEAppProxy::finalize();
}

void TestDialogFrame::errorIconsAreShipped_data()
{
    // The enum travels as an int, which needs no metatype declaration; the test casts it back.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("path");
    QTest::newRow("properties") << int(ErrorIconResource::Properties)
                                << ":/Images/Properties/img_SyntaxError_Large.png";
    QTest::newRow("omvika") << int(ErrorIconResource::OmvikaProperties)
                            << ":/Omvika/Images/Properties/img_SyntaxError_Large.png";
}

void TestDialogFrame::errorIconsAreShipped()
{
    QFETCH(int, which);
    QFETCH(QString, path);
    const auto resource = ErrorIconResource(which);
    QCOMPARE(errorIconPath(resource), path);
    // A path that names no resource gives a null pixmap and no error, so comparing the path alone
    // would not show that the image is built in.
    QVERIFY(!QPixmap(path).isNull());
    QWidget parent;
    QLabel *icon = makeErrorIcon(&parent, resource);
    // A child that only waits for its parent to be shown is not "hidden" in Qt's sense, so this
    // proves the icon was hidden explicitly.
    QVERIFY(icon->isHidden());
    QCOMPARE(icon->pixmap().size(), QPixmap(path).size());
}

void TestDialogFrame::separators()
{
    QWidget parent;
    QFrame *line = makeSeparator(&parent);
    QCOMPARE(line->frameShape(), QFrame::Panel);
    QCOMPARE(line->frameShadow(), QFrame::Sunken);
    // Equal minimum and maximum pin the thickness to 4: the height for a line, the width for a
    // column.
    QCOMPARE(line->minimumHeight(), 4);
    QCOMPARE(line->maximumHeight(), 4);
    QFrame *column = makeSeparator(&parent, true);
    QCOMPARE(column->minimumWidth(), 4);
    QCOMPARE(column->maximumWidth(), 4);
}

// The part without a host has to come first, because the proxy made afterwards serves as host
// until cleanup().
void TestDialogFrame::finishWithAndWithoutHost()
{
    {
        // No host registered: the dialog stays where it is.
        QDialog dialog;
        dialog.move(5, 6);
        finishValueDialog(&dialog);
        QVERIFY(dialog.isSizeGripEnabled());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.pos(), QPoint(5, 6));
    }
    auto *host = new FakeAppProxy;
    host->mainWindow().move(40, 30);
    QDialog dialog(&host->mainWindow());
    dialog.resize(200, 100);
    finishValueDialog(&dialog);
    QCOMPARE(host->alignedDialogs, QList<QDialog *>{&dialog});
    QCOMPARE(dialog.frameGeometry().center(), host->mainWindow().frameGeometry().center());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("empty-value-dialog")).isEmpty());
}

void TestDialogFrame::alignWithoutWindowDoesNothing()
{
    QDialog dialog;
    dialog.move(7, 8);
    alignDialogToWindow(&dialog, nullptr);
    QCOMPARE(dialog.pos(), QPoint(7, 8));
    alignDialogToWindow(nullptr, &dialog); // ignored
}

void TestDialogFrame::firstFreeNumbered_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("result");
    QTest::newRow("none taken") << QStringList{} << "key 1";
    // The lowest free number wins: "key 1" is taken and "key 2" is not, so the later "key 3" does
    // not matter. Counting the entries and adding one would give "key 3".
    QTest::newRow("gap") << QStringList{"key 1", "key 3"} << "key 2";
    QTest::newRow("run") << QStringList{"key 1", "key 2"} << "key 3";
}

void TestDialogFrame::firstFreeNumbered()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, result);
    // The qualification is needed: inside the class the plain name means this test slot.
    QCOMPARE(GuiLib::firstFreeNumbered(QStringLiteral("key "),
                                       [&taken](const QString &key) { return taken.contains(key); }),
             result);
}

void TestDialogFrame::textsTranslatedInTheDialogsContext_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<DialogFactory>("factory");
    // Captured by value below, because the factories run after this function has returned.
    const QList<DVCore::UniversalData> none;
    QTest::newRow("list") << QByteArray("GuiLib::SelectFromListDialog") << DialogFactory([] {
        return new GuiLib::SelectFromListDialog(nullptr, "t", "m", {}, {}, true);
    });
    QTest::newRow("library") << QByteArray("GuiLib::SelectFromLibraryDialog") << DialogFactory([] {
        return new GuiLib::SelectFromLibraryDialog(nullptr, "t", "m", {}, {});
    });
    QTest::newRow("validated text") << QByteArray("GuiLib::ValidatedTextDialog") << DialogFactory([] {
        return new GuiLib::ValidatedTextDialog(nullptr, "t", "h", "x", "n", nullptr, true);
    });
    QTest::newRow("accounts") << QByteArray("GuiLib::EmailAccountsDialog") << DialogFactory([] {
        return new GuiLib::EmailAccountsDialog(nullptr, "t", "h", {});
    });
    QTest::newRow("e-mail info") << QByteArray("GuiLib::EmailInfoDialog") << DialogFactory([] {
        return new GuiLib::EmailInfoDialog(nullptr, "t", {}, "MailSend", true, "n");
    });
    QTest::newRow("data fields") << QByteArray("GuiLib::DataFieldsDialog") << DialogFactory([none] {
        return new GuiLib::DataFieldsDialog(nullptr, "t", none, "userdatafieldsedit");
    });
    QTest::newRow("global data") << QByteArray("GuiLib::GlobalDataFieldsDialog")
                                 << DialogFactory([none] {
                                        return new GuiLib::GlobalDataFieldsDialog(nullptr, "t", none);
                                    });
}

void TestDialogFrame::textsTranslatedInTheDialogsContext()
{
    QFETCH(QByteArray, context);
    QFETCH(DialogFactory, factory);
    // The translator answers for one context, and a bracketed text shows that it was asked. A
    // dialog that looked its buttons up under another class name would still show "Ok". The texts
    // are set while the dialog is built, so the translator can go before the buttons are searched.
    DialogTesting::ContextTranslator translator(context.constData());
    QVERIFY(QCoreApplication::installTranslator(&translator));
    std::unique_ptr<QDialog> dialog(factory());
    QCoreApplication::removeTranslator(&translator);
    QVERIFY(DialogTesting::button(dialog.get(), QStringLiteral("[Ok]")));
    QVERIFY(DialogTesting::button(dialog.get(), QStringLiteral("[Cancel]")));
    QVERIFY(!DialogTesting::button(dialog.get(), QStringLiteral("Ok")));
}

QTEST_MAIN(TestDialogFrame)
#include "tst_dialogframe.moc"
