#pragma once
// The instructions viewer: shows readme.html from the program's folder.

#include <QString>
#include <QWidget>
#include <functional>

class QTextBrowser;

// Where the instructions page lies for a program file: beside the file that a link to the program
// points to, so a link on the PATH finds the page in the program's private folder.
QString readme_path(const QString& program_file);

class THTMLForm : public QWidget {
    Q_OBJECT
  public:
    explicit THTMLForm(QWidget* parent = nullptr);

    // On every activation: loads the page anew from its top.
    void FormActivate();

    QTextBrowser* WebBrowser1 = nullptr;

    // The running program's file; tests point it elsewhere.
    std::function<QString()> program_file;

  protected:
    bool event(QEvent* event) override;
};

extern THTMLForm* HTMLForm;
