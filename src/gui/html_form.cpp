#include "gui/html_form.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/platform/application.h"

THTMLForm* HTMLForm = nullptr;

QString readme_path(const QString& program_file) {
    const QFileInfo program(program_file);
    const QString resolved = program.canonicalFilePath();
    const QFileInfo file(resolved.isEmpty() ? program.absoluteFilePath() : resolved);
    return QDir::cleanPath(QDir(file.absolutePath()).filePath(QStringLiteral("readme.html")));
}

THTMLForm::THTMLForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    HTMLForm = this;
    setObjectName(QStringLiteral("HTMLForm"));
    setWindowTitle(QStringLiteral("HTMLForm"));
    // About 339 x 228 with a usual frame and caption.
    resize(331, 201);
    move(794, 149);
    program_file = [] { return QCoreApplication::applicationFilePath(); };

    WebBrowser1 = new QTextBrowser(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    // Links within the page and to local files are followed here; web links go to the browser.
    WebBrowser1->setOpenLinks(true);
    WebBrowser1->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WebBrowser1);
}

bool THTMLForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        vortelle::platform::run_guarded([this] { FormActivate(); });
    }
    return QWidget::event(event);
}

void THTMLForm::FormActivate() {
    const QString path = readme_path(program_file());
    if (!QFileInfo(path).isFile()) {
        WebBrowser1->setHtml(
            QStringLiteral("<h2>Instructions not found</h2>"
                           "<p>The instructions page should be at</p><p><tt>%1</tt></p>"
                           "<p>but there is no such file. Install <tt>readme.html</tt> beside "
                           "the program to read the instructions here.</p>")
                .arg(path.toHtmlEscaped()));
        return;
    }
    // Going to the page keeps the document when only an anchor in it was followed, so read it
    // again from the disk as well; both leave the view at the page's top.
    WebBrowser1->setSource(QUrl::fromLocalFile(path));
    WebBrowser1->reload();
}
