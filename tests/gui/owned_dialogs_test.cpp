// The main window's dialogs as windows: the iteration limit dialog that keeps what was typed
// until it is a limit, and the dialogs kept above the main window.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>

#include "gui/html_form.h"
#include "gui/iteration_limit_dialog.h"
#include "gui/load_coor_form.h"
#include "gui/save_coor_form.h"
#include "main_window_support.h"

using test_support::view;
using test_support::wait_idle;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Runs `steps` on the limit dialog once it is open. Should a step leave it open, it is rejected
// after ten seconds, so that no test waits on it for ever.
void on_limit_dialog(std::function<void(TIterationLimitDialog&)> steps) {
    QTimer::singleShot(0, [steps = std::move(steps)] {
        auto* dialog = qobject_cast<TIterationLimitDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        QTimer::singleShot(10000, dialog, [dialog] { dialog->reject(); });
        steps(*dialog);
    });
}

}  // namespace

class OwnedDialogsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TFractForm> form_;
    std::optional<test_support::ErrorCollector> errors_;  // from init() to cleanup()

  private slots:
    void init() {
        form_ = test_support::open_main_window(kWidth, kHeight);
        QVERIFY(form_ != nullptr);
        errors_.emplace();
    }

    void cleanup() {
        errors_.reset();
        form_.reset();
    }

    void limitTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("limit");  // -1: refused
        QTest::newRow("automatic") << " automatic " << qint64{0};
        QTest::newRow("digits") << "700" << qint64{700};
        QTest::newRow("1e9") << "1e9" << qint64{1000000000};
        QTest::newRow("1E+9") << "1E+9" << qint64{1000000000};
        QTest::newRow("2.5e6") << "2.5e6" << qint64{2500000};
        QTest::newRow("1.50e1") << "1.50e1" << qint64{15};
        QTest::newRow("0.05e2") << "0.05e2" << qint64{5};
        QTest::newRow("largest") << "2.147483647e9" << qint64{2147483647};
        QTest::newRow("1e0") << "1e0" << qint64{1};
        QTest::newRow("1.5e0: not whole") << "1.5e0" << qint64{-1};
        QTest::newRow("0.05e1: not whole") << "0.05e1" << qint64{-1};
        QTest::newRow("3e9: too large") << "3e9" << qint64{-1};
        QTest::newRow("1e10: too large") << "1e10" << qint64{-1};
        QTest::newRow("1e99999: too large") << "1e99999" << qint64{-1};
        QTest::newRow("0e5: zero") << "0e5" << qint64{-1};
        QTest::newRow("1e-3") << "1e-3" << qint64{-1};
        QTest::newRow("e9") << "e9" << qint64{-1};
        QTest::newRow("1.5") << "1.5" << qint64{-1};
        QTest::newRow("12x") << "12x" << qint64{-1};
    }

    void limitTexts() {
        QFETCH(QString, text);
        QFETCH(qint64, limit);
        const std::optional<std::uint32_t> parsed = vortelle::dialogs::parse_limit_text(text);
        QCOMPARE(parsed ? qint64{*parsed} : qint64{-1}, limit);
    }

    // A text that is no limit keeps the dialog open with the reason in it and the text there to
    // mend; a limit then closes it and is drawn at.
    void limitDialogStaysOpenOnError() {
        bool refused_shown = false;
        QString kept;
        on_limit_dialog([&](TIterationLimitDialog& dialog) {
            QCOMPARE(dialog.parentWidget(), form_.get());
            QCOMPARE(dialog.edit->text(), QStringLiteral("Automatic"));
            dialog.edit->setText(QStringLiteral("1.5e0"));
            QTest::keyClick(dialog.edit, Qt::Key_Return);
            refused_shown = dialog.isVisible() && !dialog.error->isHidden() &&
                            dialog.error->text().contains("1.5e0");
            kept = dialog.edit->text();
            dialog.edit->setText(QStringLiteral("2e3"));
            QTest::keyClick(dialog.edit, Qt::Key_Return);
        });
        form_->IterationLimit1->trigger();
        QVERIFY(refused_shown);
        QCOMPARE(kept, QStringLiteral("1.5e0"));
        QVERIFY2(errors_->messages.isEmpty(), qPrintable(errors_->messages.join('\n')));
        QCOMPARE(view().fixed_limit, 2000u);
        QVERIFY(wait_idle());
        QCOMPARE(view().rendered_limit.load(), 2000u);

        // Escape cancels: the limit stays.
        on_limit_dialog([](TIterationLimitDialog& dialog) {
            dialog.edit->setText(QStringLiteral("50"));
            QTest::keyClick(dialog.edit, Qt::Key_Escape);
        });
        form_->IterationLimit1->trigger();
        QCOMPARE(view().fixed_limit, 2000u);
        QVERIFY(!view().drawing);
    }

    // The dialogs are the main window's: the window system keeps them above it.
    void dialogsStayAboveTheirOwner() {
        for (QWidget* dialog :
             {static_cast<QWidget*>(SaveCoorForm), static_cast<QWidget*>(LoadCoorForm)}) {
            QCOMPARE(dialog->parentWidget(), form_.get());
            QCOMPARE(dialog->windowType(), Qt::Dialog);
            QVERIFY(!dialog->isModal());
        }
        form_->SaveCoordinates1->trigger();
        form_->Tutorial1->trigger();
        QVERIFY(SaveCoorForm->windowHandle() != nullptr);
        QCOMPARE(SaveCoorForm->windowHandle()->transientParent(), form_->windowHandle());
        QVERIFY(SaveCoorForm->isVisible());
        SaveCoorForm->close();
        HTMLForm->close();
    }
};

QTEST_MAIN(OwnedDialogsTest)
#include "owned_dialogs_test.moc"
