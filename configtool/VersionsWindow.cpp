#include "configtool/VersionsWindow.h"

#include "configtool/HelpWindows.h"
#include "configtool/MessageBoxes.h"
#include "configtool/ToolPictures.h"
#include "platform/FileVersion.h"
#include "platform/ProgramDirectory.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <dlfcn.h>
#include <sqlite3.h>

namespace {

// The programs of the system, in the order the list shows them.
const char* const kPrograms[] = { "Pellidor", "PellidorConfig" };

} // namespace

VersionsWindow::VersionsWindow(QWidget* owner, const QString& programDirectory)
    : QDialog(owner, Qt::Tool)
    , programDirectory_(
          programDirectory.isEmpty() ? QString::fromStdString(platform::programDirectory()) : programDirectory)
{
    setObjectName(QStringLiteral("MoreForm"));
    setWindowTitle(QStringLiteral("Version"));
    setFixedSize(499, 297);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8)); // the main window's, as the form's own

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 499, 297);
    Image1->setPixmap(toolPicture(QStringLiteral("Versions.png")));
    Image1->setScaledContents(true);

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

    try {
        for (const char* program : kPrograms)
            addVersionRow(QString::fromLatin1(program));
        addVersionRow(QString::fromLatin1(kSqliteLibrary));
    } catch (...) {
        showMessageBox(QStringLiteral("Error during loading..."), QStringLiteral("Error"), MessageIcon::None);
    }
}

QString VersionsWindow::sqliteLibraryPath()
{
    // The library the dynamic linker actually bound, not whichever one a name would find.
    Dl_info info {};
    if (::dladdr(reinterpret_cast<const void*>(&sqlite3_libversion), &info) != 0 && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
    return QString::fromLatin1(kSqliteLibrary);
}

void VersionsWindow::addVersionRow(const QString& fileName)
{
    const bool isSqlite = fileName == QLatin1String(kSqliteLibrary);
    const QString path = isSqlite ? sqliteLibraryPath() : QDir(programDirectory_).filePath(fileName);
    const int row = VersionView1->rowCount();
    VersionView1->insertRow(row);
    VersionView1->setItem(row, 0, new QTableWidgetItem(path));

    QString version;
    if (isSqlite) {
        if (store::databaseFileExists()) {
            // Opening the database proves the library works with it; the version is the one
            // the library reports.
            store::CppSQLite3DB db;
            db.openDatabase(store::databasePath());
            version = QString::fromLatin1(sqlite3_libversion());
            db.closeDatabase();
        } else {
            showMessageBox(QStringLiteral("Can't find the database file!"), QStringLiteral("Database Error"),
                MessageIcon::Warning);
            version = QStringLiteral("-");
        }
    } else if (QFileInfo::exists(path)) {
        version = QString::fromStdString(platform::readFileVersion(path.toStdString()));
    } else {
        version = QStringLiteral("-");
    }
    VersionView1->setItem(row, 1, new QTableWidgetItem(version));
}

void VersionsWindow::btnHelpClick()
{
    HelpWindows::instance().showTopic(kHelpTopic);
}
