// The agreement window: the end-user licence agreement "EULA.DOC" that ships beside the
// program, shown formatted when it is rich text (plain text otherwise), and printable.
#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QPrinter;
class QPushButton;
class QTextEdit;

class AgreementWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kDocumentName = "EULA.DOC";

    // Loads the document from programDirectory (the program's own folder when empty). A
    // missing or unreadable document is reported and sets eulaMissing.
    explicit AgreementWindow(QWidget* owner = nullptr, const QString& programDirectory = QString());

    // The document is missing or failed to load: the window is not to be shown.
    bool eulaMissing() const { return eulaMissing_; }

    // Prints the document on an already set-up printer.
    void printDocument(QPrinter& printer);

private:
    void loadDocument(const QString& path);
    // "&Print...": the print dialog, and the document printed when the user accepts it.
    void PrintDlg1Execute();

    QLabel* Image1;
    QTextEdit* RichEdit1;
    QAction* PrintDlg1;
    QPushButton* btnPrint;
    QPushButton* btnOk;
    bool eulaMissing_ = false;
};
