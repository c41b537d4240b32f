/*
 * Builds a fixed-size, frameless window shaped by its picture, with text, a web link and three
 * buttons at absolute pixel positions on top. The constructor does all the layout and creates the
 * picture label first, so that the siblings made later lie above it. The link handles its own
 * pointer events and colour, while the buttons close the window or run a nested modal one. Those
 * nested windows receive programDirectory_ at the click, so it can be changed until then.
 */
#include "configtool/AboutWindow.h"

#include "configtool/AgreementWindow.h"
#include "configtool/ToolPictures.h"
#include "configtool/VersionsWindow.h"

#include <QBitmap>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

const QColor kMaskColour(0xFF, 0x00, 0xFF); // fuchsia: outside the window
const char* const kGrey = "#A7A9AC";
const char* const kHighlight = "#1F5FBF";

} // namespace

LinkLabel::LinkLabel(const QString& text, const QUrl& url, QWidget* parent)
    : QLabel(text, parent)
    , url_(url)
{
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setToolTip(url.toString());
    // highlighted_ is already false; the call is needed for the style sheet, without which the
    // link would not start out grey.
    setHighlighted(false);
}

void LinkLabel::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(highlighted ? kHighlight : kGrey)));
}

void LinkLabel::enterEvent(QEnterEvent* event)
{
    setHighlighted(true);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    setHighlighted(false);
    QLabel::leaveEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // The release arrives here even after the pointer was dragged off the label, so the position
    // test lets the user back out of a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        QDesktopServices::openUrl(url_);
    QLabel::mouseReleaseEvent(event);
}

AboutWindow::AboutWindow(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(461, 401);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8)); // the buttons: the main window's font

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 461, 401);
    const QPixmap picture = toolPicture(QStringLiteral("About.png"));
    Image1->setPixmap(picture);
    // Without a picture there is no outline to cut, and the window stays a full rectangle.
    if (!picture.isNull())
        setMask(picture.createMaskFromColor(kMaskColour, Qt::MaskInColor)); // fuchsia is transparent

    QLabel* product = addText(QStringLiteral("Quorvel Lab"), 38, 32, 38, true, "#58585A");
    // "Web" follows the product name at 230 px, or after it where the name runs longer.
    const int afterProduct = product->x() + product->width() + product->fontMetrics().horizontalAdvance(' ');
    // A product label 200 px wide and a 10 px space give 38 + 200 + 10 = 248, which wins over 230;
    // at 170 px wide the sum is 218 and the word stays at 230.
    addText(QStringLiteral("Web"), std::max(230, afterProduct), 32, 38, true, kGrey);
    addText(QStringLiteral("Kinetra Edition"), 38, 80, 16, false, "#8DB3DF");
    addText(QStringLiteral("Quorvel Lab Professional"), 38, 154, 12, false, kGrey);
    addText(QStringLiteral("Quorvel Lab Network"), 38, 170, 12, false, kGrey);
    addText(QStringLiteral("Quorvel Lab Web"), 38, 186, 12, false, kGrey);
    addText(QStringLiteral("Release 1.00  Build 0.05"), 38, 242, 12, false, kGrey);

    auto* link = new LinkLabel(QString::fromLatin1(kMakerWebSite), QUrl(QString::fromLatin1(kMakerWebSite)), this);
    link->setObjectName(QStringLiteral("lblWebSite"));
    QFont linkFont(QStringLiteral("Arial"));
    linkFont.setPixelSize(12);
    // setFont replaces the font that LinkLabel's constructor underlined, so the underline has to
    // be set again.
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    link->move(38, 288);
    link->adjustSize();
    addText(QString::fromLatin1(kMakerName), 38, 304, 12, false, kGrey);
    addText(QString::fromLatin1(kMakerNotice), 38, 317, 12, false, kGrey);

    btnLegal = new QPushButton(QStringLiteral("Legal..."), this);
    btnLegal->setObjectName(QStringLiteral("btnLegal"));
    btnLegal->setGeometry(38, 340, 120, 27);
    btnMore = new QPushButton(QStringLiteral("Versions..."), this);
    btnMore->setObjectName(QStringLiteral("btnMore"));
    btnMore->setGeometry(170, 340, 120, 27);
    btnOk = new QPushButton(QStringLiteral("Close"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(302, 340, 120, 27);
    // Push buttons in a dialog are auto-default unless told otherwise, and one holding the focus
    // would take Enter away from Close.
    btnLegal->setAutoDefault(false);
    btnMore->setAutoDefault(false);
    btnOk->setDefault(true); // Enter closes; Esc closes as the dialog's cancel

    connect(btnOk, &QPushButton::clicked, this, &AboutWindow::btnOkClick);
    connect(btnMore, &QPushButton::clicked, this, &AboutWindow::btnMoreClick);
    connect(btnLegal, &QPushButton::clicked, this, &AboutWindow::btnLegalClick);

    // Centred on the screen, not on the owner.
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The font must be set before adjustSize, which derives the label's size from it; the constructor
// uses the resulting width to place the next word.
QLabel* AboutWindow::addText(const QString& text, int left, int top, int pixelSize, bool bold, const char* colour)
{
    auto* label = new QLabel(text, this);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(pixelSize);
    arial.setBold(bold);
    label->setFont(arial);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
    label->move(left, top);
    label->adjustSize();
    return label;
}

void AboutWindow::btnOkClick()
{
    accept();
}

void AboutWindow::btnMoreClick()
{
    VersionsWindow window(this, programDirectory_);
    window.exec();
}

void AboutWindow::btnLegalClick()
{
    // The window's constructor has already tried to load the document and reported any failure, so
    // nothing more is shown here in that case.
    AgreementWindow window(this, programDirectory_);
    if (!window.eulaMissing())
        window.exec();
}

void AboutWindow::showModal(QWidget* owner)
{
    AboutWindow window(owner);
    window.exec();
}
