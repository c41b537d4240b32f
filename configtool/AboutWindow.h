// The About window: product names and release, the maker's line and web site, and the way to
// the versions and agreement windows. Borderless and always on top, shaped by the fuchsia
// pixels of its picture, which lie outside the window. The main window's "About.." button and
// its "&About..." entry both open it through showModal().
#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>

class QPushButton;

// A label that reads as a web link: underlined, highlighted while the pointer is over it,
// and a click opens the address in the desktop's browser.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, const QUrl& url, QWidget* parent = nullptr);
    QUrl url() const { return url_; }
    bool highlighted() const { return highlighted_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHighlighted(bool highlighted);

    QUrl url_;
    bool highlighted_ = false;
};

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    // The maker's particulars; ours to supply, neutral until a vendor puts in its own.
    static constexpr const char* kMakerName = "Sample Vendor";
    static constexpr const char* kMakerNotice = "Copyright (c) Sample Vendor. All rights reserved.";
    static constexpr const char* kMakerWebSite = "https://www.example.com/";

    explicit AboutWindow(QWidget* owner = nullptr);

    // Creates the About window owned by owner, shows it modally and frees it.
    static void showModal(QWidget* owner);

    // Where the versions and agreement windows look for the program files (tests point it
    // elsewhere); the program's own folder by default.
    void setProgramDirectory(const QString& directory) { programDirectory_ = directory; }

    void btnOkClick();
    void btnMoreClick();
    void btnLegalClick();

private:
    QLabel* addText(const QString& text, int left, int top, int pixelSize, bool bold, const char* colour);

    QLabel* Image1;
    QPushButton* btnLegal;
    QPushButton* btnMore;
    QPushButton* btnOk;
    QString programDirectory_;
};
