#include "gui/html_form.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/platform/application.h"

THTMLForm* HTMLForm = nullptr;

namespace {

// A page, or a style sheet, larger than this is refused: laying out tens of megabytes of HTML
// holds the window for minutes. The installed page is about 11 KB.
constexpr qint64 kMaxPageBytes = qint64{1} << 20;

QString refusal_page(const QString& path, qint64 size) {
    return QStringLiteral(
               "<h2>Page too large</h2><p>The page</p><p><tt>%1</tt></p>"
               "<p>is %2 (%3 bytes). Pages larger than %4 are not shown here, so that "
               "the window stays responsive.</p>")
        .arg(path.toHtmlEscaped(), QLocale::c().formattedDataSize(size), QString::number(size),
             QLocale::c().formattedDataSize(kMaxPageBytes));
}

// Reads local pages itself: only regular files (a pipe or a device would be waited on or read
// without end), and pages up to kMaxPageBytes.
class PageBrowser : public QTextBrowser {
  public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int type, const QUrl& name) override {
        const QUrl url = name.isRelative() ? source().resolved(name) : name;
        if (!url.isLocalFile()) {
            return QTextBrowser::loadResource(type, name);
        }
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.isFile()) {
            return {};
        }
        if (type != QTextDocument::HtmlResource && type != QTextDocument::StyleSheetResource) {
            return QTextBrowser::loadResource(type, name);
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // Read no more than the cap allows, whatever the size said a moment ago.
        QByteArray bytes = file.read(kMaxPageBytes + 1);
        if (bytes.size() > kMaxPageBytes) {
            const qint64 size = std::max(file.size(), qint64{bytes.size()});
            return type == QTextDocument::HtmlResource ? QVariant(refusal_page(path, size))
                                                       : QVariant();
        }
        return bytes;
    }
};

}  // namespace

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

    WebBrowser1 = new PageBrowser(this);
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
