// A long seeded random walk over the real window's commands, many of them during renders, and
// rapid start/stop cycles: no deadlock, no leaked workers, and an exact last picture.
#include <QAction>
#include <QDir>
#include <QtTest>
#include <cstdlib>
#include <random>

#include "gui/fract_form.h"
#include "gui/spectrum_form.h"
#include "main_window_support.h"

using namespace test_support;

namespace {

int stress_steps() {
    const char* env = std::getenv("VORTELLE_STRESS_STEPS");
    const int steps = env != nullptr ? std::atoi(env) : 0;
    return steps > 0 ? steps : 10000;
}

int thread_count() {
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

long resident_kib() {
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : -1;
}

}  // namespace

class StressTest : public QObject {
    Q_OBJECT

  private slots:
    void randomWalk() {
        ErrorCollector errors;
        auto form = open_main_window(96, 72);
        QVERIFY(form);
        std::mt19937 rng(20261215);
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        const int steps = stress_steps();
        int idle_drags = 0;
        for (int step = 0; step < steps; ++step) {
            const int w = form->ClientWidth();
            const int h = form->ClientHeight();
            switch (pick(16)) {
                case 0:
                case 1: {  // a rectangle drag; it starts only when no render runs
                    if (pick(2) == 0) {
                        QVERIFY(wait_idle());
                        ++idle_drags;
                    }
                    const int x0 = pick(std::max(w, 1)), y0 = pick(std::max(h, 1));
                    form->Image1MouseDown(Qt::LeftButton, {}, x0, y0);
                    form->Image1MouseMove({}, pick(std::max(w, 1)), pick(std::max(h, 1)));
                    form->Image1MouseUp(Qt::LeftButton, {}, pick(w + 2) - 1, pick(h + 2) - 1);
                    break;
                }
                case 2:
                    form->ZoomIn3001->trigger();
                    break;
                case 3:
                    form->ZoomOut3001->trigger();
                    break;
                case 4:
                    if (form->Undo1->isEnabled())
                        form->Undo1->trigger();
                    break;
                case 5:
                    form->Restart1->trigger();
                    break;
                case 6: {
                    QAction* schemes[] = {form->Pald11, form->Pald21, form->Pald31, form->Rainbow1};
                    schemes[pick(4)]->trigger();
                    break;
                }
                case 7:
                    form->Stop2->trigger();
                    break;
                case 8:
                    form->STOP1->trigger();
                    break;
                case 9:
                    form->Redraw2->trigger();
                    break;
                case 10:
                    form->Redraw1->trigger();
                    break;
                case 11:
                    form->Interlaced2x21->trigger();
                    break;
                case 12:
                    form->Interlaced4x41->trigger();
                    break;
                case 13: {  // resizes, height 0 among them
                    const int sizes[][2] = {{96, 72}, {64, 0}, {33, 17}, {80, 60}, {1, 1}, {0, 40}};
                    const auto& s = sizes[pick(6)];
                    form->SetClientWidth(s[0]);
                    form->SetClientHeight(s[1]);
                    break;
                }
                case 14:
                    form->DrawSpectrum1->trigger();
                    break;
                case 15:
                    form->Timer1Timer();
                    break;
            }
            // Events between commands; a render is often still running at the next one.
            QCoreApplication::processEvents(QEventLoop::AllEvents, pick(3));
        }
        QVERIFY(idle_drags > 0);
        // Back to a known size, then the picture the last command asked for must be exact.
        form->SetClientWidth(96);
        form->SetClientHeight(72);
        QTRY_COMPARE(form->ClientWidth(), 96);
        QTRY_COMPARE(form->ClientHeight(), 72);
        form->compute_fractal();
        QVERIFY(wait_idle());
        QVERIFY(!view().drawing);
        QCOMPARE(first_difference(bitmap_pixels(), reference_picture(96, 72)), -1L);
        // Only the range error of a rectangle past the tables could be reported, and none can be
        // while the client area stays within them.
        QVERIFY2(errors.messages.isEmpty(), qPrintable(errors.messages.join('\n')));
    }

    void rapidStartStopReleasesWorkers() {
        auto form = open_main_window(120, 90);
        QVERIFY(form);
        const auto cycle = [&](int n) {
            for (int i = 0; i < n; ++i) {
                form->compute_fractal();
                form->stop_fractal();
                QVERIFY(!view().drawing);
            }
        };
        // The engine's pool keeps the workers it has started, and starts more only as renders ask
        // for them (more of them on a busy machine): those are not the workers of a render.
        const auto threads_beside_the_pool = [&] {
            vortelle::RenderEngine* engine = form->render_engine();
            return thread_count() -
                   (engine != nullptr ? static_cast<int>(engine->started_workers()) : 0);
        };
        cycle(100);  // warm-up: allocations that persist by design happen here
        const int threads = threads_beside_the_pool();
        const long rss = resident_kib();
        cycle(1000);
        // A worker that has just signalled its end may still be leaving; none may stay.
        QTRY_VERIFY2(threads_beside_the_pool() <= threads,
                     qPrintable(QString::number(threads_beside_the_pool())));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Sanitizers hold freed memory back on purpose; elsewhere a leaked worker would show.
        QVERIFY2(resident_kib() - rss < 4096, qPrintable(QString::number(resident_kib() - rss)));
#endif
        Q_UNUSED(rss);
    }
};

QTEST_MAIN(StressTest)
#include "stress_test.moc"
