#include "configtool/AgreementWindow.h"

#include "configtool/MessageBoxes.h"
#include "configtool/RtfReader.h"
#include "configtool/ToolPictures.h"
#include "platform/ProgramDirectory.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextEdit>

#include <stdexcept>

AgreementWindow::AgreementWindow(QWidget* owner, const QString& programDirectory)
    : QDialog(owner, Qt::Tool)
{
    setObjectName(QStringLiteral("EULAForm"));
    setWindowTitle(QStringLiteral("End User License Agreement"));
    Image1 = fixedPictureForm(*this, 760, 342, QStringLiteral("Agreement.png"));

    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setGeometry(8, 8, 744, 288);
    RichEdit1->setReadOnly(true);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setStyleSheet(QStringLiteral("QTextEdit { background-color: #BCDBFF; }"));

    PrintDlg1 = new QAction(QStringLiteral("&Print..."), this);
    PrintDlg1->setObjectName(QStringLiteral("PrintDlg1"));
    PrintDlg1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    addAction(PrintDlg1);
    connect(PrintDlg1, &QAction::triggered, this, &AgreementWindow::PrintDlg1Execute);

    btnPrint = new QPushButton(PrintDlg1->text(), this);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnPrint->setGeometry(566, 306, 90, 27);
    btnPrint->setAutoDefault(false);
    connect(btnPrint, &QPushButton::clicked, PrintDlg1, &QAction::trigger);
    btnOk = new QPushButton(QStringLiteral("Close"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(662, 306, 90, 27);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    const QString folder
        = programDirectory.isEmpty() ? QString::fromStdString(platform::programDirectory()) : programDirectory;
    loadDocument(QDir(folder).filePath(QString::fromLatin1(kDocumentName)));
}

void AgreementWindow::loadDocument(const QString& path)
{
    eulaMissing_ = false;
    try {
        // A missing file gets its own message and returns here; failures to open, read or parse go
        // to the handler below.
        if (!QFileInfo::exists(path)) {
            showMessageBox(QStringLiteral("Can't find EULA.DOC End User License Agreement Document!  Please contact "
                                          "your vendor!"),
                QStringLiteral("Error"), MessageIcon::Warning);
            eulaMissing_ = true;
            return;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        const QByteArray content = file.readAll();
        // readAll returns whatever it got before an error, so without this test a cut-off
        // agreement could be shown as if it were whole.
        if (file.error() != QFileDevice::NoError)
            throw std::runtime_error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        // The content decides the format, not the file's .DOC ending.
        if (RtfReader::isRtf(content))
            RtfReader::read(content, *RichEdit1->document());
        else
            RichEdit1->setPlainText(RtfReader::plainText(content));
        RichEdit1->moveCursor(QTextCursor::Start); // the reader leaves it after the last line
    } catch (const std::exception&) {
        // The reader writes straight into the displayed document, so a failure midway could leave
        // part of the text there.
        RichEdit1->clear();
        showMessageBox(QStringLiteral("Error during loading..."), QStringLiteral("Error"), MessageIcon::None);
        eulaMissing_ = true;
    }
}

void AgreementWindow::printDocument(QPrinter& printer)
{
    RichEdit1->document()->print(&printer);
}

void AgreementWindow::PrintDlg1Execute()
{
    // The dialog stores the user's choices in this printer, which therefore has to exist before it
    // and is then passed on; cancelling prints nothing.
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print"));
    if (dialog.exec() == QDialog::Accepted)
        printDocument(printer);
}
