#include "configtool/VersionsWindow.h"

#include "configtool/HelpWindows.h"
#include "configtool/MessageBoxes.h"
#include "configtool/ToolPictures.h"
#include "configtool/core/VersionsList.h"
#include "platform/ProgramDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>


VersionsWindow::VersionsWindow(QWidget* owner, const QString& programDirectory)
    : QDialog(owner, Qt::Tool)
    , programDirectory_(
          programDirectory.isEmpty() ? QString::fromStdString(platform::programDirectory()) : programDirectory)
{
    setObjectName(QStringLiteral("MoreForm"));
    setWindowTitle(QStringLiteral("Version"));
    Image1 = fixedPictureForm(*this, 499, 297, QStringLiteral("Versions.png"));

    auto* group = new QGroupBox(QStringLiteral("Version Information"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    group->setGeometry(8, 8, 483, 240);
    VersionView1 = new QTableWidget(0, 2, group);
    VersionView1->setObjectName(QStringLiteral("VersionView1"));
    VersionView1->setGeometry(10, 22, 463, 206);
    VersionView1->setHorizontalHeaderLabels({ QStringLiteral("File Name"), QStringLiteral("Version Information") });
    VersionView1->setColumnWidth(0, 300);
    VersionView1->setColumnWidth(1, 125);
    VersionView1->verticalHeader()->hide();
    VersionView1->setShowGrid(true);
    VersionView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    VersionView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    VersionView1->setSelectionMode(QAbstractItemView::SingleSelection);
    VersionView1->setWordWrap(false);
    VersionView1->setStyleSheet(QStringLiteral("QTableWidget { background-color: #BCDBFF; }"));

    btnOk = new QPushButton(QStringLiteral("Close"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(306, 260, 90, 27);
    btnOk->setDefault(true);
    btnHelp = new QPushButton(QStringLiteral("Help"), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setGeometry(401, 260, 90, 27);
    btnHelp->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnHelp, &QPushButton::clicked, this, &VersionsWindow::btnHelpClick);

    for (const versions::Row& row : versions::listVersions(programDirectory_.toStdString(), messageBoxes())) {
        const int index = VersionView1->rowCount();
        VersionView1->insertRow(index);
        VersionView1->setItem(index, 0, new QTableWidgetItem(QString::fromStdString(row.path)));
        if (row.version)
            VersionView1->setItem(index, 1, new QTableWidgetItem(QString::fromStdString(*row.version)));
    }
}

QString VersionsWindow::sqliteLibraryPath()
{
    return QString::fromStdString(versions::sqliteLibraryPath());
}

void VersionsWindow::btnHelpClick()
{
    HelpWindows::instance().showTopic(kHelpTopic);
}
