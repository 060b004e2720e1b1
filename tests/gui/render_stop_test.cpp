// Stopping a render in each pass: every render thread stops at a row boundary, nothing more is
// drawn after the request, and the run ends with `drawing` false and the cursor restored.
#include <QAction>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/fract_thread.h"
#include "gui/platform/ui_sync.h"
#include "main_window_support.h"

using test_support::bitmap_pixels;
using test_support::view;
using test_support::wait_idle;
using vortelle::PassKind;

Q_DECLARE_METATYPE(vortelle::PassKind)

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr vortelle::TColor kMarker = 0x123456;

// Parks every render thread that finishes a row of the chosen pass at or after the chosen row,
// until the worker is asked to terminate. The worker has no other way to wake them than its own
// termination flag, so they look at it every few milliseconds.
class RowGate {
  public:
    RowGate(TFractForm& form, PassKind pass, int row)
        : pass_(pass),
          row_(row),
          hook_(form, [this](std::atomic<bool>& terminated, PassKind kind, int row) {
              std::unique_lock lock(mutex_);
              if (kind != pass_ || row < row_) {
                  return;
              }
              ++parked_;
              while (!terminated) {
                  released_.wait_for(lock, std::chrono::milliseconds(2));
              }
          }) {}
    RowGate(const RowGate&) = delete;
    RowGate& operator=(const RowGate&) = delete;

    int parked() {
        std::lock_guard lock(mutex_);
        return parked_;
    }

  private:
    PassKind pass_;
    int row_;
    std::mutex mutex_;
    std::condition_variable released_;
    int parked_ = 0;
    // Last: detached (and the render stopped) before the state above goes away.
    test_support::RowHook hook_;
};

}  // namespace

class RenderStopTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        form_ = test_support::open_main_window(kWidth, kHeight);
        QVERIFY(form_);
        // All three passes run.
        if (!view().interlaced_2x2) {
            form_->Interlaced2x21Click();
        }
        QVERIFY(view().interlaced_4x4 && view().interlaced_2x2);
    }
    void cleanupTestCase() { form_.reset(); }

    void stopInEachPass_data() {
        QTest::addColumn<PassKind>("pass");
        QTest::addColumn<int>("row");
        QTest::newRow("4x4, first row") << PassKind::Coarse4x4 << 1;
        QTest::newRow("4x4, middle") << PassKind::Coarse4x4 << kHeight / 2 + 1;
        QTest::newRow("2x2, first row") << PassKind::Medium2x2 << 0;
        QTest::newRow("2x2, middle") << PassKind::Medium2x2 << kHeight / 2;
        QTest::newRow("full, early") << PassKind::Full << 3;
        QTest::newRow("full, middle") << PassKind::Full << kHeight / 2;
        QTest::newRow("full, late") << PassKind::Full << kHeight - 20;
    }

    void stopInEachPass() {
        QFETCH(PassKind, pass);
        QFETCH(int, row);
        for (int round = 0; round < 8; ++round) {
            // A colour no pass paints here, so that any row drawn late would show.
            vortelle::PixelBuffer& pixels = view().fractal_bitmap->pixels();
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    pixels.set_pixel(x, y, kMarker);
                }
            }
            RowGate gate(*form_, pass, row);
            form_->compute_fractal();
            TFractThread* worker = form_->fract_thread();
            QVERIFY(worker);
            const int threads = static_cast<int>(worker->render_threads());
            // Every render thread has finished a row and waits; the worker's requests (cursor,
            // repaints) are served meanwhile.
            QTRY_COMPARE_WITH_TIMEOUT(gate.parked(), threads, 20000);
            QVERIFY(view().drawing);
            // The hourglass does not hold the run up: it shows once the event loop gets to it.
            QTRY_COMPARE(form_->cursor().shape(), Qt::WaitCursor);
            const std::vector<vortelle::TColor> at_request = bitmap_pixels();

            form_->STOP1Click();

            QVERIFY(!view().drawing);
            QVERIFY(worker->Finished());
            QCOMPARE(form_->cursor().shape(), Qt::ArrowCursor);
            // No thread began a row after the request, and no later pass drew anything.
            QVERIFY(bitmap_pixels() == at_request);
            // A second stop finds nothing to do.
            form_->STOP1Click();
            QVERIFY(!view().drawing);
        }
    }

    // Starts and stops at whatever moment the scheduler makes of it; under ThreadSanitizer this
    // is the race hunt. Every run must end cleanly, and a run left alone must finish the picture.
    // A worker's requests run on the user-interface thread in the order it hands them over,
    // whether it waits for them or not, and a wait for the worker's end serves every one.
    void requestsRunInTheOrderHandedOver() {
        vortelle::platform::UiRequestChannel channel;
        std::vector<int> order;  // touched on the user-interface thread only
        std::atomic<bool> done{false};
        std::thread worker([&] {
            channel.post([&] { order.push_back(1); });
            channel.post([&] { order.push_back(2); });
            channel.synchronize([&] { order.push_back(3); });
            channel.post([&] { order.push_back(4); });
            done = true;
            channel.notify();
        });
        channel.wait_until([&] { return done.load(); });
        worker.join();
        QCOMPARE(order, (std::vector<int>{1, 2, 3, 4}));
    }

    void startStopLoop() {
        for (int round = 0; round < 60; ++round) {
            form_->compute_fractal();
            if (round % 3 == 1) {
                QTest::qWait(round % 7);
            }
            form_->STOP1Click();
            QVERIFY(!view().drawing);
            QCOMPARE(form_->cursor().shape(), Qt::ArrowCursor);
        }
        form_->compute_fractal();
        QVERIFY(wait_idle());
        QVERIFY(bitmap_pixels() == test_support::reference_picture(kWidth, kHeight));
    }

  private:
    std::unique_ptr<TFractForm> form_;
};

QTEST_MAIN(RenderStopTest)
#include "render_stop_test.moc"
