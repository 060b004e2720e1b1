// The instructions viewer (where it finds the page, and that each activation shows the page anew
// from its top) and the About box.
#include <unistd.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "app/startup.h"
#include "dialog_layouts.h"
#include "gui/about_form.h"
#include "gui/fract_form.h"
#include "gui/html_form.h"
#include "gui/platform/application.h"
#include "test_support_qt.h"

using test_support::write_file;

namespace {

// A page long enough to scroll, with an anchor near its end and a link to a second page.
QByteArray long_page(const QByteArray& title) {
    QByteArray html = "<html><body><h1>" + title + "</h1><p><a href=\"other.html\">other</a></p>";
    for (int i = 0; i < 200; ++i) {
        html += "<p>line " + QByteArray::number(i) + "</p>";
    }
    return html + "<p><a name=\"end\"></a>the end</p></body></html>";
}

// Moves activation to `w` and waits until it is the active window.
bool activate(QWidget* w) {
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

}  // namespace

class HelpAboutTest : public QObject {
    Q_OBJECT

    QStringList errors_;

  private slots:
    void init() {
        errors_.clear();
        vortelle::platform::set_error_sink([this](const QString& m) { errors_ << m; });
    }
    void cleanup() { vortelle::platform::set_error_sink({}); }

    void readmePath_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program in a folder") << "/opt/tools/vortelle"
                                             << "/opt/tools/readme.html";
        QTest::newRow("program in the root folder") << "/vortelle"
                                                    << "/readme.html";
        QTest::newRow("folder with a trailing dot segment") << "/opt/./tools/vortelle"
                                                            << "/opt/tools/readme.html";
    }

    void readmePath() {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        QCOMPARE(readme_path(program), expected);
    }

    // A link on the PATH leads to the program's private folder, where the page lies.
    void readmePathFollowsLinks() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        QVERIFY(dir.mkpath("private") && dir.mkpath("bin"));
        const QString real = dir.filePath("private/vortelle");
        QVERIFY(write_file(real, "program"));
        QVERIFY(QFile::link(real, dir.filePath("bin/vortelle")));
        QVERIFY(QFile::link(dir.filePath("bin/vortelle"), dir.filePath("bin/vt")));
        const QString expected = QDir(QFileInfo(real).canonicalPath()).filePath("readme.html");
        QCOMPARE(readme_path(dir.filePath("bin/vortelle")), expected);
        QCOMPARE(readme_path(dir.filePath("bin/vt")), expected);
    }

    // Every activation goes back to readme.html, read anew, at its top: after an anchor, after
    // another page, and after the file changed on disk.
    void activationShowsThePageFromTheTop() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        QVERIFY(write_file(dir.filePath("readme.html"), long_page("First version")));
        QVERIFY(write_file(dir.filePath("other.html"),
                           "<html><body><h1>Other page</h1></body></html>"));
        auto form = create_application_windows();
        form->stop_fractal();
        HTMLForm->program_file = [&] { return dir.filePath("vortelle"); };
        QTextBrowser* browser = HTMLForm->WebBrowser1;
        const QUrl readme = QUrl::fromLocalFile(dir.filePath("readme.html"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));

        form->Tutorial1->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(HTMLForm));
        QVERIFY(activate(HTMLForm));
        QTRY_COMPARE(browser->source(), readme);
        QVERIFY(browser->toPlainText().contains("First version"));

        // Follow the anchor at the end; leave for the main window and come back.
        browser->setSource(QUrl("#end"));
        QTRY_VERIFY(browser->verticalScrollBar()->value() > 0);
        QVERIFY(activate(form.get()));
        QVERIFY(activate(HTMLForm));
        QTRY_COMPARE(browser->verticalScrollBar()->value(), 0);
        QCOMPARE(browser->source(), readme);

        // Follow a link to another page; the page also changed meanwhile.
        browser->setSource(QUrl("other.html"));
        QVERIFY(browser->toPlainText().contains("Other page"));
        QVERIFY(write_file(dir.filePath("readme.html"), long_page("Second version")));
        QVERIFY(activate(form.get()));
        QVERIFY(activate(HTMLForm));
        QTRY_COMPARE(browser->source(), readme);
        QVERIFY(browser->toPlainText().contains("Second version"));
        QCOMPARE(browser->verticalScrollBar()->value(), 0);

        // The same page scrolled down, the file changed again: still read anew.
        browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
        QVERIFY(write_file(dir.filePath("readme.html"), long_page("Third version")));
        QVERIFY(activate(form.get()));
        QVERIFY(activate(HTMLForm));
        QTRY_VERIFY(browser->toPlainText().contains("Third version"));
        QCOMPARE(browser->verticalScrollBar()->value(), 0);
        QVERIFY(errors_.isEmpty());
    }

    void missingPageShowsOurMessage() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        auto form = create_application_windows();
        form->stop_fractal();
        HTMLForm->program_file = [&] { return tmp.filePath("vortelle"); };
        HTMLForm->FormActivate();
        const QString text = HTMLForm->WebBrowser1->toPlainText();
        QVERIFY2(text.contains("Instructions not found"), qPrintable(text));
        QVERIFY2(text.contains(tmp.filePath("readme.html")), qPrintable(text));
        QVERIFY(errors_.isEmpty());
    }

    // A page far larger than any instructions page (readme.html itself, or one a link leads to)
    // is refused with a message naming it and its size, at once: the window stays responsive.
    void oversizedPageIsRefused_data() {
        QTest::addColumn<QString>("big");
        QTest::newRow("readme.html itself") << "readme.html";
        QTest::newRow("a page a link leads to") << "big.html";
    }

    void oversizedPageIsRefused() {
        QFETCH(QString, big);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        QByteArray page = "<html><body>";
        while (page.size() < 30'000'000) {
            page += "<p>line of a page far too long to lay out in a moment</p>\n";
        }
        page += "</body></html>";
        QVERIFY(write_file(dir.filePath(big), page));
        if (big != "readme.html") {
            QVERIFY(write_file(dir.filePath("readme.html"), long_page("Instructions")));
        }
        auto form = create_application_windows();
        form->stop_fractal();
        HTMLForm->program_file = [&] { return dir.filePath("vortelle"); };
        QTextBrowser* browser = HTMLForm->WebBrowser1;
        // Laying the page out takes minutes; a wait that long ends the test program.
        ::alarm(60);
        HTMLForm->FormActivate();
        if (big != "readme.html") {
            QVERIFY(browser->toPlainText().contains("Instructions"));
            browser->setSource(QUrl(big));
        }
        ::alarm(0);
        const QString text = browser->toPlainText();
        QVERIFY2(text.contains("Page too large"), qPrintable(text.left(200)));
        QVERIFY2(text.contains(dir.filePath(big)), qPrintable(text));
        QVERIFY2(text.contains(QString::number(page.size()) + " bytes"), qPrintable(text));
        QVERIFY(!text.contains("line of a page"));
        QVERIFY(errors_.isEmpty());
    }

    void viewerWindow() {
        auto form = create_application_windows();
        form->stop_fractal();
        QCOMPARE(HTMLForm->windowTitle(), QStringLiteral("HTMLForm"));
        QVERIFY(HTMLForm->isWindow());
        QCOMPARE(HTMLForm->pos(), QPoint(794, 149));
        // The inside of a 339 x 228 window with a usual frame and caption.
        QCOMPARE(HTMLForm->size(), QSize(331, 201));
        // The browser fills the window and follows its size.
        HTMLForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(HTMLForm));
        HTMLForm->resize(500, 300);
        QTRY_COMPARE(HTMLForm->WebBrowser1->geometry(), HTMLForm->rect());
    }

    // The page beside the program explains every menu command and the file the saved views
    // need.
    void instructionsPageCoversTheMenu() {
        QFile page(QStringLiteral(VORTELLE_SOURCE_DIR "/src/app/readme.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        auto form = create_application_windows();
        form->stop_fractal();
        QStringList missing;
        const std::function<void(QMenu*)> visit = [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                if (a->menu() != nullptr) {
                    visit(a->menu());
                }
                QString caption = a->text().remove('&');
                if (!a->isSeparator() && !html.contains(caption)) {
                    missing << caption;
                }
            }
        };
        for (QMenu* menu : {form->File1, form->Window1, form->View1, form->Options1, form->Help1}) {
            visit(menu);
        }
        if (!html.contains(form->Stop2->text())) {
            missing << form->Stop2->text();
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        for (const char* topic : {"coordinates.txt", "rubber band", "vortelle_wallpaper"}) {
            QVERIFY2(html.contains(QLatin1String(topic)), topic);
        }
    }

    void aboutWindow() {
        auto form = create_application_windows();
        form->stop_fractal();
        QCOMPARE(AboutForm->windowTitle(), QStringLiteral("About Vortelle"));
        const Qt::WindowFlags flags = AboutForm->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(AboutForm->minimumSize(), QSize(250, 165));
        QCOMPARE(AboutForm->maximumSize(), QSize(250, 165));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY((AboutForm->geometry().center() - screen.center()).manhattanLength() <= 2);

        // "About" shows the one box, also when it is open already.
        form->About1->trigger();
        form->About1->trigger();
        QVERIFY(AboutForm->isVisible());
        QCOMPARE(form->findChildren<TAboutForm*>().size(), qsizetype(1));
    }

    void aboutLabels_data() { test_support::add_layout_rows({test_support::kAboutLayout}); }

    void aboutLabels() {
        QFETCH(const test_support::ControlLayout*, control);
        auto form = create_application_windows();
        form->stop_fractal();
        QWidget* found = nullptr;
        test_support::check_control(AboutForm, *control, &found);
        const auto* label = qobject_cast<QLabel*>(found);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(label != nullptr);
        QVERIFY(label->alignment().testFlag(Qt::AlignHCenter));
        // Whatever the font, the whole line shows.
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <=
                test_support::kAboutWidth);
        QCOMPARE(AboutForm->findChildren<QLabel*>().size(),
                 qsizetype(std::size(test_support::kAboutLayout)));
    }
};

QTEST_MAIN(HelpAboutTest)
#include "help_about_test.moc"
