// The tool's windows place their texts at fixed positions made for the widths of MS Sans Serif
// and Arial; Liberation Sans (fonts-liberation2, from scripts/install-deps) stands in for both
// with Arial's widths. Drawn in it, every label's text fits its label: a wider face, or a
// text made longer, shows here as a label that cuts its text. With PELLIDOR_SCREENSHOTS
// set, each window (and each tab of the main window) is also saved there as a picture.
#include "configtool/AboutWindow.h"
#include "configtool/AgreementWindow.h"
#include "configtool/ConfigWindow.h"
#include "configtool/PortScanDialog.h"
#include "configtool/VersionsWindow.h"
#include "tests/configtool_tools/ToolsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {

enum class Window { Main, PortScan, About, Versions, Agreement };

const char* const kFace = "Liberation Sans";

std::unique_ptr<QWidget> open(Window window)
{
    switch (window) {
    case Window::Main:
        return std::make_unique<ConfigWindow>();
    case Window::PortScan:
        return std::make_unique<PortScanDialog>();
    case Window::About:
        return std::make_unique<AboutWindow>();
    case Window::Versions:
        return std::make_unique<VersionsWindow>();
    case Window::Agreement:
        return std::make_unique<AgreementWindow>(nullptr, QStringLiteral(PELLIDOR_SOURCE_DIR "/resources/"));
    }
    return nullptr;
}

// Every label with a text that is drawn in another face or needs more room than it has.
QStringList labelFaults(const QWidget& window)
{
    QStringList faults;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        const QString name = QStringLiteral("%1 \"%2\"").arg(label->objectName(), label->text());
        const QString face = QFontInfo(label->font()).family();
        if (face != QLatin1String(kFace))
            faults << QStringLiteral("%1 is drawn in %2").arg(name, face);
        const QSize room = label->size();
        const QSize need
            = label->wordWrap() ? QSize(room.width(), label->heightForWidth(room.width())) : label->sizeHint();
        if (need.width() > room.width() || need.height() > room.height())
            faults << QStringLiteral("%1 needs %2 x %3 px in %4 x %5")
                          .arg(name)
                          .arg(need.width())
                          .arg(need.height())
                          .arg(room.width())
                          .arg(room.height());
    }
    return faults;
}

void savePictures(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("PELLIDOR_SCREENSHOTS");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    auto* tabs = window.findChild<QTabWidget*>();
    if (!tabs) {
        window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
        return;
    }
    for (int tab = 0; tab < tabs->count(); ++tab) {
        if (!tabs->isTabVisible(tab))
            continue;
        tabs->setCurrentIndex(tab);
        window.grab().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name).arg(tab + 1)));
    }
}

} // namespace

Q_DECLARE_METATYPE(Window)

class WindowLabelsTest : public QObject {
    Q_OBJECT

private slots:
    void textsFitTheirLabels_data()
    {
        QTest::addColumn<Window>("window");
        QTest::newRow("PellidorConfig") << Window::Main;
        QTest::newRow("PortScan") << Window::PortScan;
        QTest::newRow("About") << Window::About;
        QTest::newRow("Versions") << Window::Versions;
        QTest::newRow("Agreement") << Window::Agreement;
    }

    void textsFitTheirLabels()
    {
        QFETCH(Window, window);
        // No database and no service here: the windows tell so in boxes nobody sees.
        RequestRecorder boxes;
        const std::unique_ptr<QWidget> shown = open(window);
        const QStringList faults = labelFaults(*shown);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        savePictures(*shown, QString::fromLatin1(QTest::currentDataTag()));
    }
};

QTEST_MAIN(WindowLabelsTest)
#include "WindowLabels_test.moc"
