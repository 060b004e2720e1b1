// The main window from the keyboard: the access letters of the menus and the shortcut keys.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

#include <QTextBrowser>
#include "core/view/region_text.h"

#include "gui/html_form.h"
#include "main_window_support.h"
#include "test_support.h"

using test_support::view;
using test_support::wait_idle;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The access letter of a caption ("Zoom &In" gives 'i'), or 0 for none.
QChar access_letter(const QString& caption) {
    const qsizetype at = caption.indexOf('&');
    return at >= 0 && at + 1 < caption.size() ? caption.at(at + 1).toLower() : QChar();
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TFractForm> form_;
    QStringList errors_;

    // Every command of the window: the menu bar's entries and all items under them.
    QList<QAction*> commands() const {
        QList<QAction*> out;
        const std::function<void(QMenu*)> visit = [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                if (a->menu() != nullptr) {
                    visit(a->menu());
                } else if (!a->isSeparator()) {
                    out << a;
                }
            }
        };
        for (QAction* a : form_->menuBar()->actions()) {
            if (a->menu() != nullptr) {
                visit(a->menu());
            } else {
                out << a;
            }
        }
        return out;
    }

  private slots:
    void init() {
        form_ = test_support::open_main_window(kWidth, kHeight);
        QVERIFY(form_ != nullptr);
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        errors_.clear();
        vortelle::platform::set_error_sink([this](const QString& m) { errors_ << m; });
        // The commands that would open a file dialog ask these instead.
        form_->save_file_chooser = [] { return QString(); };
        form_->save_location_chooser = [] { return QString(); };
        form_->open_location_chooser = [] { return QString(); };
    }

    void cleanup() {
        vortelle::platform::set_error_sink(nullptr);
        form_.reset();
    }

    // Each key fires its command and no other; the zoom keys change the depth by a factor of 3.
    void shortcutKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("zoom_steps");  // the depth's change, in factors of 3
        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("+") << int(Qt::Key_Plus) << none << "ZoomIn3001" << 1;
        QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << "ZoomIn3001"
                                  << 1;
        QTest::newRow("=") << int(Qt::Key_Equal) << none << "ZoomIn3001" << 1;
        QTest::newRow("PgUp") << int(Qt::Key_PageUp) << none << "ZoomIn3001" << 1;
        QTest::newRow("-") << int(Qt::Key_Minus) << none << "ZoomOut3001" << -1;
        QTest::newRow("keypad -") << int(Qt::Key_Minus) << int(Qt::KeypadModifier) << "ZoomOut3001"
                                  << -1;
        QTest::newRow("PgDn") << int(Qt::Key_PageDown) << none << "ZoomOut3001" << -1;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << none << "STOP1" << 0;
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << ctrl << "Save" << 0;
        QTest::newRow("Ctrl+Shift+S")
            << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::ShiftModifier) << "SaveLocation1"
            << 0;
        QTest::newRow("Ctrl+O") << int(Qt::Key_O) << ctrl << "OpenLocation1" << 0;
        QTest::newRow("F1") << int(Qt::Key_F1) << none << "Tutorial1" << 0;
    }

    void shortcutKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, command);
        QFETCH(int, zoom_steps);
        QList<std::shared_ptr<QSignalSpy>> spies;
        const QList<QAction*> all = commands();
        for (QAction* a : all) {
            spies << std::make_shared<QSignalSpy>(a, &QAction::triggered);
        }
        const double depth = vortelle::zoom_log10(view());
        QTest::keyClick(form_.get(), static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(modifiers));
        QStringList fired;
        for (int i = 0; i < all.size(); ++i) {
            if (!spies[i]->isEmpty()) {
                fired << all[i]->objectName() + QString::number(spies[i]->size());
            }
        }
        QCOMPARE(fired, QStringList{command + "1"});
        QVERIFY(wait_idle());
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
        QVERIFY(std::abs(vortelle::zoom_log10(view()) - depth - zoom_steps * std::log10(3.0)) <
                1e-9);
        if (command == QLatin1String("Tutorial1")) {
            QVERIFY(HTMLForm->isVisible());
        }
    }

    // Ctrl+O opens a location, Ctrl+Z goes back from it; with nothing to undo Ctrl+Z does
    // nothing.
    void openAndUndoKeys() {
        const test_support::Region start = test_support::region_of(view());
        QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(wait_idle());
        QVERIFY(test_support::region_of(view()) == start);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("here.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Re: -0.75\nIm: 0.1\nZoom: 1000\nIterations: 500\n");
        file.close();
        form_->open_location_chooser = [&path] { return path; };
        QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(wait_idle());
        QVERIFY(std::abs(vortelle::zoom_log10(view()) - 3) < 1e-9);
        QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(wait_idle());
        QVERIFY(test_support::region_of(view()) == start);
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    }

    // Escape in a dialog closes the dialog; it does not reach the main window's Stop Drawing.
    void escapeClosesTheDialog_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("Save Coordinates") << "SaveCoordinates1"
                                          << "SaveCoorForm";
        QTest::newRow("Load Coordinates") << "LoadCoordinates1"
                                          << "LoadCoorForm";
        QTest::newRow("Resize Window") << "Resize1"
                                       << "SizeForm";
        QTest::newRow("About") << "About1"
                               << "AboutForm";
    }

    void escapeClosesTheDialog() {
        QFETCH(QString, command);
        QFETCH(QString, dialog);
        auto* action = form_->findChild<QAction*>(command);
        QVERIFY(action != nullptr);
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == dialog) {
                window = w;
            }
        }
        QVERIFY(window != nullptr);
        QSignalSpy stops(form_->STOP1, &QAction::triggered);
        action->trigger();
        QVERIFY(window->isVisible());
        QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QCOMPARE(stops.size(), 0);
        QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
    }

    // The main window's keys are its own: typed in the instructions window they do nothing
    // there.
    void keysStayInTheirWindow() {
        form_->Tutorial1->trigger();
        QVERIFY(QTest::qWaitForWindowActive(HTMLForm));
        // Keys typed there come after the application has taken the activation in.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(HTMLForm));
        const double depth = vortelle::zoom_log10(view());
        QSignalSpy stops(form_->STOP1, &QAction::triggered);
        for (const Qt::Key key : {Qt::Key_Plus, Qt::Key_PageUp, Qt::Key_Escape}) {
            QTest::keyClick(HTMLForm->WebBrowser1, key);
        }
        QVERIFY(wait_idle());
        QCOMPARE(vortelle::zoom_log10(view()), depth);
        QCOMPARE(stops.size(), 0);
        HTMLForm->close();
    }

    // Every command has an access letter, none shared within its menu; Alt and the letter of a
    // menu open it.
    void accessLetters() {
        const std::function<void(const QString&, const QList<QAction*>&)> check =
            [&](const QString& where, const QList<QAction*>& actions) {
                QSet<QChar> seen;
                for (QAction* a : actions) {
                    if (a->isSeparator()) {
                        continue;
                    }
                    const QChar letter = access_letter(a->text());
                    QVERIFY2(!letter.isNull(), qPrintable(where + ": " + a->text()));
                    QVERIFY2(!seen.contains(letter), qPrintable(where + ": " + a->text()));
                    seen.insert(letter);
                    if (a->menu() != nullptr) {
                        check(a->text(), a->menu()->actions());
                    }
                }
            };
        check(QStringLiteral("menu bar"), form_->menuBar()->actions());

        const struct {
            Qt::Key key;
            QMenu* menu;
        } menus[] = {{Qt::Key_F, form_->File1},
                     {Qt::Key_W, form_->Window1},
                     {Qt::Key_V, form_->View1},
                     {Qt::Key_O, form_->Options1},
                     {Qt::Key_H, form_->Help1}};
        for (const auto& m : menus) {
            QTest::keyClick(form_.get(), m.key, Qt::AltModifier);
            QTRY_VERIFY2(m.menu->isVisible(), qPrintable(m.menu->objectName()));
            m.menu->close();
            QTRY_VERIFY(!m.menu->isVisible());
        }
        // "Stop!" is a command of the bar itself: its letter runs it.
        QSignalSpy stops(form_->Stop2, &QAction::triggered);
        QTest::keyClick(form_.get(), Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(stops.size(), 1);
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
