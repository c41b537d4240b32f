// What an administrator saves in the configuration tool is what the web server admits: the
// tool enciphers and stores the row, a freshly started Pellidor deciphers it and listens on
// the saved port. A login in the outside application's code page survives a save that did
// not touch it.
#include "configtool/ConfigWindow.h"
#include "configtool/core/ServiceControl.h"
#include "tests/configtool/RecordingMessageBoxes.h"
#include "tests/support/ServerFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

namespace {

class NoService final : public ServiceControl {
public:
    int queryServiceState(const std::string&) override { return ServiceControl::NoState; }
    bool startServiceAndWait(const std::string&) override { return false; }
    bool requestServiceStop(const std::string&) override { return false; }
    bool lastErrorIsAccessDenied() const override { return false; }
};

} // namespace

class SavedSettingsAdmit : public QObject {
    Q_OBJECT

private:
    // Opens the main window on the lab of PELLIDOR_REGISTRY, lets edit look at and change the
    // fields, and saves; the only box is the reminder to restart the web server.
    static void saveInTheTool(const std::function<void(ConfigWindow&)>& edit)
    {
        RecordingMessageBoxes boxes;
        ConfigWindow window;
        window.setQuitHandler([] {});
        window.setServiceControl(std::make_unique<NoService>());
        window.show();
        QCOMPARE(boxes.shown, QStringList {});
        edit(window);
        window.findChild<QPushButton*>("btnSave")->click();
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY(boxes.shown.first().startsWith(QStringLiteral("Information|")));
    }

private slots:
    void savedUserAndPasswordAdmitOnTheSavedPort()
    {
        servertest::LabFolder lab;
        lab.init({ "--port", "80", "--user", "user", "--password", "quillmax" });
        testsupport::ScopedEnv registry("PELLIDOR_REGISTRY", lab.registry().c_str());
        const unsigned short port = servertest::freePort();

        saveInTheTool([port](ConfigWindow& window) {
            window.findChild<QLineEdit*>("edtPort")->setText(QString::number(port));
            window.findChild<QLineEdit*>("UserEdit1")->setText(QStringLiteral("Lab Tech"));
            window.findChild<QLineEdit*>("PWEdit1")->setText(QStringLiteral("pa:ss word"));
        });
        if (QTest::currentTestFailed())
            return;

        servertest::PellidorProcess server(lab.env());
        QVERIFY(server.waitListening(port));
        QVERIFY(!servertest::login(port, "Lab Tech:pa:ss word").empty());
        QVERIFY(servertest::login(port, "user:quillmax").empty());
        QVERIFY(servertest::login(port, "lab tech:pa:ss word").empty());
        QVERIFY(servertest::login(port, "Lab Tech:pa:ss wor").empty());
    }

    void legacyLoginSurvivesASaveWithoutEdits()
    {
        const unsigned short port = servertest::freePort();
        servertest::LabFolder lab;
        lab.init({ "--port", std::to_string(port), "--user", "M\xFCller", "--password", "J\xF6rg" });
        testsupport::ScopedEnv registry("PELLIDOR_REGISTRY", lab.registry().c_str());

        saveInTheTool([](ConfigWindow& window) {
            QCOMPARE(window.findChild<QLineEdit*>("UserEdit1")->text(), QStringLiteral("M\u00FCller"));
            QCOMPARE(window.findChild<QLineEdit*>("PWEdit1")->text(), QStringLiteral("J\u00F6rg"));
        });
        if (QTest::currentTestFailed())
            return;

        servertest::PellidorProcess server(lab.env());
        QVERIFY(server.waitListening(port));
        QVERIFY(!servertest::login(port, "M\xFCller:J\xF6rg").empty());
    }
};

QTEST_MAIN(SavedSettingsAdmit)
#include "SavedSettingsAdmit_test.moc"
