// What an administrator saves in the configuration tool is what the web server admits: the
// tool enciphers and stores the row, a freshly started Pellidor deciphers it and listens on
// the saved port.
#include "configtool/ConfigWindow.h"
#include "configtool/ServiceControl.h"
#include "tests/configtool/RecordingMessageBoxes.h"
#include "tests/support/ServerFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

class NoService final : public ServiceControl {
public:
    int queryServiceState(const QString&) override { return ServiceControl::NoState; }
    bool startServiceAndWait(const QString&) override { return false; }
    bool requestServiceStop(const QString&) override { return false; }
    bool lastErrorIsAccessDenied() const override { return false; }
};

} // namespace

class SavedSettingsAdmit : public QObject {
    Q_OBJECT

private slots:
    void savedUserAndPasswordAdmitOnTheSavedPort()
    {
        servertest::LabFolder lab;
        lab.init({ "--port", "80", "--user", "user", "--password", "quillmax" });
        testsupport::ScopedEnv registry("PELLIDOR_REGISTRY", lab.registry().c_str());
        const unsigned short port = servertest::freePort();

        RecordingMessageBoxes boxes;
        {
            ConfigWindow window;
            window.setQuitHandler([] {});
            window.setServiceControl(std::make_unique<NoService>());
            window.show();
            QCOMPARE(boxes.shown, QStringList {});
            window.findChild<QLineEdit*>("edtPort")->setText(QString::number(port));
            window.findChild<QLineEdit*>("UserEdit1")->setText(QStringLiteral("Lab Tech"));
            window.findChild<QLineEdit*>("PWEdit1")->setText(QStringLiteral("pa:ss word"));
            window.findChild<QPushButton*>("btnSave")->click();
            QCOMPARE(boxes.shown.size(), 1);
            QVERIFY(boxes.shown.first().startsWith(QStringLiteral("Information|")));
        }

        servertest::PellidorProcess server(lab.env());
        QVERIFY(server.waitListening(port));
        QVERIFY(!servertest::login(port, "Lab Tech:pa:ss word").empty());
        QVERIFY(servertest::login(port, "user:quillmax").empty());
        QVERIFY(servertest::login(port, "lab tech:pa:ss word").empty());
        QVERIFY(servertest::login(port, "Lab Tech:pa:ss wor").empty());
    }
};

QTEST_MAIN(SavedSettingsAdmit)
#include "SavedSettingsAdmit_test.moc"
