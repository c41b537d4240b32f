#include "configtool/HelpWindows.h"

#include "configtool/core/Messages.h"
#include "platform/ProgramDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

HelpWindow::HelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , browser_(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1(kApplicationTitle) + QStringLiteral(" - Help"));
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    browser_->setOpenExternalLinks(true); // web links go to the desktop's browser
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(560, 480);
}

void HelpWindow::showPage(int topic, const QString& path)
{
    topic_ = topic;
    if (QFileInfo(path).isFile()) {
        const QString folder = QFileInfo(path).absolutePath();
        // The pages link their style sheet for any browser; this viewer takes it as the
        // document's default instead, which its HTML subset applies reliably.
        QFile css(QDir(folder).filePath(QStringLiteral("help.css")));
        if (css.open(QIODevice::ReadOnly | QIODevice::Text))
            browser_->document()->setDefaultStyleSheet(QString::fromUtf8(css.readAll()));
        browser_->setSearchPaths({ folder });
        browser_->setSource(QUrl::fromLocalFile(path));
    } else {
        browser_->setHtml(QStringLiteral("<h3>Help topic %1</h3><p>This help page is not installed: %2</p>")
                              .arg(topic)
                              .arg(path.toHtmlEscaped()));
    }
}

HelpWindows& HelpWindows::instance()
{
    static HelpWindows windows;
    return windows;
}

QString HelpWindows::helpDirectory() const
{
    return directory_.isEmpty() ? QString::fromStdString(platform::programDirectory()) + QStringLiteral("help/")
                                : directory_;
}

void HelpWindows::setHelpDirectory(const QString& directory)
{
    directory_ = directory;
}

QString HelpWindows::pagePath(int topic) const
{
    return QDir(helpDirectory()).filePath(QStringLiteral("topic%1.html").arg(topic));
}

void HelpWindows::showTopic(int topic)
{
    // Not owned by the window that asked: help stays open while that window is modal and
    // after it closes, as the desktop's help viewers do.
    if (!window_)
        window_ = new HelpWindow;
    window_->showPage(topic, pagePath(topic));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void HelpWindows::closeAll()
{
    if (window_)
        window_->close(); // deletes itself
}
