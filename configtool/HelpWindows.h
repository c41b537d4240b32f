// The tool's help: one HTML page per topic number ("topic5.html" ...) in the "help" folder
// beside the program, shown in the tool's own help window. Every window of the tool that
// offers help shares that window, so closing the main window can close it.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QTextBrowser;

// The window that shows the help pages; links between pages stay inside it.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    void showPage(int topic, const QString& path);
    int topic() const { return topic_; }
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
    int topic_ = 0;
};

class HelpWindows {
public:
    static HelpWindows& instance();

    // The folder of the pages: the program's folder plus "help/" unless a test sets another.
    QString helpDirectory() const;
    void setHelpDirectory(const QString& directory);
    QString pagePath(int topic) const;

    // Opens the help window at the topic, or brings it forward and turns to the topic.
    void showTopic(int topic);
    // Closes every help window the tool opened.
    void closeAll();
    // The open help window, or null.
    HelpWindow* window() const { return window_; }

private:
    QString directory_; // empty: beside the program
    QPointer<HelpWindow> window_;
};
