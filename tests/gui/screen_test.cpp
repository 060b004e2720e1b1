// The window on today's screens: run at device pixel ratios 1, 1.5 and 2 (QT_SCALE_FACTOR), it
// renders at device pixels and shows them 1:1, maps the mouse to the device pixel under it, grows
// to any size, keeps every menu in reach, and zooms with the wheel.
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>

#include "core/classic/render_engine.h"
#include "core/view/navigation.h"
#include "golden_values.h"
#include "gui/fract_canvas.h"
#include "gui/platform/image_convert.h"
#include "main_window_support.h"
#include "test_support_qt.h"

using test_support::bitmap_pixels;
using test_support::reference_picture;
using test_support::Region;
using test_support::view;
using test_support::wait_idle;
using vortelle::Extended;

namespace {

Region region() {
    return test_support::region_of(view());
}

// The table entry for column (or row) i of an n-pixel picture of the region's side, worked out
// apart from the window's tables.
double table_entry(Extended min, Extended max, int n, int i) {
    return test_support::reference_coord(min, max, n, i);
}

}  // namespace

class ScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TFractForm> form_;
    qreal ratio_ = 1;

    QWidget* canvas() const { return form_->canvas(); }

    // A logical position whose device pixel is (x, y): the middle of that pixel.
    QPointF at(int x, int y) const { return QPointF((x + 0.5) / ratio_, (y + 0.5) / ratio_); }

    void send_mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                    QPointF p) {
        QMouseEvent e(type, p, canvas()->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas(), &e);
    }

    void drag(QPoint from, QPoint to) {
        send_mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton,
                   at(from.x(), from.y()));
        send_mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at(to.x(), to.y()));
        send_mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at(to.x(), to.y()));
    }

    void wheel(QPoint pixel, int delta) {
        const QPointF p = at(pixel.x(), pixel.y());
        QWheelEvent e(p, canvas()->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &e);
    }

    void set_client_size(int w, int h) {
        form_->SetClientWidth(w);
        form_->SetClientHeight(h);
        QTRY_COMPARE(QSize(form_->ClientWidth(), form_->ClientHeight()), QSize(w, h));
        QVERIFY(wait_idle());
    }

    // The picture matches its device size and the exact per-pixel render of the view.
    void verify_exact_picture() {
        const int w = form_->picture_width();
        const int h = form_->picture_height();
        // The device pixels the client area shows: at a fractional ratio a side may take the
        // pixel below its logical size times the ratio, never one beyond (see lastRowShown).
        QVERIFY(std::abs(w - form_->ClientWidth() * ratio_) < 1);
        QVERIFY(std::abs(h - form_->ClientHeight() * ratio_) < 1);
        QCOMPARE(view().fractal_bitmap->width(), w);
        QCOMPARE(view().fractal_bitmap->height(), h);
        QVERIFY(bitmap_pixels() == reference_picture(w, h));
    }

  private slots:
    void init() {
        form_ = create_application_windows();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QVERIFY(wait_idle());
        ratio_ = form_->device_ratio();
        const QByteArray wanted = qgetenv("QT_SCALE_FACTOR");
        if (!wanted.isEmpty()) {
            QCOMPARE(ratio_, wanted.toDouble());
        }
    }

    void cleanup() { form_.reset(); }

    void menuBarEntriesInReachAtStartUp() {
        QMenuBar* bar = form_->menuBar();
        QCOMPARE(bar->actions().size(), 6);
        for (QAction* entry : bar->actions()) {
            const QRect r = bar->actionGeometry(entry);
            QVERIFY2(!r.isEmpty() && bar->rect().contains(r), qPrintable(entry->text()));
        }
        // The client area spans the window below the menu bar.
        QCOMPARE(form_->ClientWidth(), form_->width());
        QVERIFY(form_->ClientHeight() > 0);
    }

    // What the window shows is the batch renderer's picture at the device size, pixel for pixel.
    void pictureIsTheBatchRenderersAtDeviceSize() {
        set_client_size(150, 97);
        const int w = form_->picture_width();
        const int h = form_->picture_height();
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("batch.png"));
        QProcess p;
        p.start(QStringLiteral(VORTELLE_RENDER_BIN),
                {QStringLiteral("--size"), QStringLiteral("%1x%2").arg(w).arg(h), out});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        const QImage batch = QImage(out).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(batch.size(), QSize(w, h));
        QCOMPARE(vortelle::platform::to_image(*view().fractal_bitmap), batch);
        // And it reaches the screen unscaled: what the client area paints, at its device pixels,
        // is that picture; a device pixel the picture does not reach shows the background.
        QImage shown = form_->canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(1);
        QVERIFY(shown.width() >= w && shown.height() >= h);
        QCOMPARE(shown.copy(0, 0, w, h), batch);
        const QRgb background =
            form_->canvas()->palette().color(form_->canvas()->backgroundRole()).rgb();
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = (y < h ? w : 0); x < shown.width(); ++x) {
                QCOMPARE(shown.pixel(x, y), background);
            }
        }
    }

    void lastRowShown_data() {
        QTest::addColumn<QSize>("client");
        // Odd and even logical sides: at 1.5 an odd one ends half-way through a device pixel.
        QTest::newRow("401 x 97") << QSize(401, 97);
        QTest::newRow("400 x 98") << QSize(400, 98);
        QTest::newRow("403 x 1") << QSize(403, 1);
        QTest::newRow("401 x 333") << QSize(401, 333);
    }

    // The whole window at its device pixels: the client area spans it below the menu bar, so the
    // picture's last row must be the window's bottom row and its last column the right one, with
    // every row and column of the picture shown once.
    void lastRowShown() {
        QFETCH(QSize, client);
        set_client_size(client.width(), client.height());
        QCOMPARE(form_->ClientWidth(), form_->width());
        const QImage picture = vortelle::platform::to_image(*view().fractal_bitmap);
        QImage shown = form_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(1);
        QCOMPARE(picture.width(), shown.width());
        QVERIFY(picture.height() <= shown.height());
        const int top = shown.height() - picture.height();
        QCOMPARE(shown.copy(0, top, picture.width(), picture.height()), picture);
    }

    // The band selects the device pixels it shows, and the zoom uses those table entries.
    void rubberBandAtDeviceCoordinates() {
        set_client_size(120, 90);
        const int w = form_->picture_width();
        const int h = form_->picture_height();
        const Region before = region();
        const QPoint a(w / 3 + 1, h / 5), b(w - 2, h - 3);
        test_support::RowCounter rows(*form_);
        drag(a, b);
        const Region expected{table_entry(before.x_min, before.x_max, w, a.x()),
                              table_entry(before.x_min, before.x_max, w, b.x()),
                              table_entry(before.y_min, before.y_max, h, a.y()),
                              table_entry(before.y_min, before.y_max, h, b.y())};
        QCOMPARE(region(), expected);
        // The release started a render of the new region.
        QVERIFY(wait_idle());
        QVERIFY(rows.rows.load() > 0);
        verify_exact_picture();
    }

    void largeAndTinyClientAreas_data() {
        QTest::addColumn<QSize>("client");
        QTest::newRow("2400 x 1300") << QSize(2400, 1300);
        QTest::newRow("1 x 1") << QSize(1, 1);
    }

    void largeAndTinyClientAreas() {
        QFETCH(QSize, client);
        set_client_size(client.width(), client.height());
        verify_exact_picture();
        const int w = form_->picture_width();
        const int h = form_->picture_height();

        // Save writes the device-pixel picture.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.bmp"));
        form_->save_file_chooser = [&] { return path; };
        form_->Save->trigger();
        const QImage saved(path);
        QCOMPARE(saved.size(), QSize(w, h));
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
                 vortelle::platform::to_image(*view().fractal_bitmap));

        // A band to the far corner zooms to the tables' last entries; Undo comes back.
        const Region before = region();
        if (w > 1 && h > 1) {
            drag(QPoint(0, 0), QPoint(w - 1, h - 1));
            QVERIFY(wait_idle());
            const Region expected{before.x_min, table_entry(before.x_min, before.x_max, w, w - 1),
                                  before.y_min, table_entry(before.y_min, before.y_max, h, h - 1)};
            QCOMPARE(region(), expected);
            verify_exact_picture();
            QVERIFY(form_->Undo1->isEnabled());
            form_->Undo1->trigger();
            QVERIFY(wait_idle());
        }
        QCOMPARE(region(), before);
        verify_exact_picture();
    }

    void wheelNotches_data() {
        QTest::addColumn<int>("golden");  // index into kWheel below
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QList<int>>("notches");  // what the window must have applied, in order
        QTest::newRow("in") << 0 << QList<int>{120} << QList<int>{1};
        QTest::newRow("out") << 1 << QList<int>{-120} << QList<int>{-1};
        QTest::newRow("in, in, out") << 2 << QList<int>{120, 120, -120} << QList<int>{1, 1, -1};
        QTest::newRow("two notches at once, then out")
            << 2 << QList<int>{240, -120} << QList<int>{2, -1};
        QTest::newRow("touchpad 40 x 3") << 0 << QList<int>{40, 40, 40} << QList<int>{0, 0, 1};
        QTest::newRow("touchpad back and forth")
            << 0 << QList<int>{40, -40, 80, 40} << QList<int>{0, 0, 0, 1};
    }

    // Each notch zooms by 3 about the device pixel under the pointer, to the last bit, and
    // restarts the render; Undo is left as it was. The window only hands the device pixel and the
    // picture size to wheel_zoom, which the core tests hold to these golden regions of a 640 x 480
    // picture; where the scale cannot give that picture, the window's region is compared with
    // wheel_zoom itself.
    void wheelNotches() {
        QFETCH(int, golden);
        QFETCH(QList<int>, deltas);
        QFETCH(QList<int>, notches);
        static const test_support::golden::WheelRegion* const kWheel[] = {
            &test_support::golden::kWheelIn, &test_support::golden::kWheelOut,
            &test_support::golden::kWheelInInOut};
        const test_support::golden::WheelRegion& g = *kWheel[golden];
        set_client_size(static_cast<int>(std::lround(640 / ratio_)),
                        static_cast<int>(std::lround(480 / ratio_)));
        const bool at_golden_size = form_->picture_width() == 640 && form_->picture_height() == 480;
        QCOMPARE(region(), test_support::golden::kDefaultRegion);
        const QPoint pixel(g.column, g.row);
        const bool undo = form_->Undo1->isEnabled();
        vortelle::ViewState expected;
        test_support::set_region(expected, region());
        for (int i = 0; i < deltas.size(); ++i) {
            const Region before = region();
            test_support::RowCounter rows(*form_);
            wheel(pixel, deltas[i]);
            if (notches[i] == 0) {
                QCOMPARE(region(), before);
            } else {
                QVERIFY(!(region() == before));
            }
            if (!at_golden_size) {
                vortelle::wheel_zoom(expected, pixel.x(), pixel.y(), form_->picture_width(),
                                     form_->picture_height(), notches[i]);
                QCOMPARE(region(), test_support::region_of(expected));
            }
            QVERIFY(wait_idle());
            QCOMPARE(rows.rows.load() > 0, notches[i] != 0);
        }
        if (at_golden_size) {
            QCOMPARE(region(), g.expected);
        }
        QCOMPARE(form_->Undo1->isEnabled(), undo);
        verify_exact_picture();
    }

    void wheelDuringADragIsIgnored() {
        set_client_size(100, 80);
        const Region before = region();
        send_mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at(5, 5));
        send_mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at(40, 30));
        QVERIFY(view().dragging);
        wheel(QPoint(20, 20), 120);
        QCOMPARE(region(), before);
        QVERIFY(view().dragging);
        QVERIFY(!view().drawing);
        send_mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at(40, 30));
        QVERIFY(wait_idle());
        QVERIFY(!(region() == before));
    }
};

QTEST_MAIN(ScreenTest)
#include "screen_test.moc"
