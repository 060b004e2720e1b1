// Picture export: "Save As Bitmap" and "Set As Wallpaper".
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>

#include "core/files/output_file.h"
#include "gui/fract_form.h"
#include "gui/platform/bitmap_export.h"
#include "gui/platform/image_convert.h"
#include "gui/platform/wallpaper.h"

namespace {

// The file of "Set As Wallpaper": a bare name, so it lies in the current folder.
constexpr const char* kWallpaperFile = "vortelle_wallpaper";

const QString kBmpFilter = QStringLiteral("BitMap (*.bmp)");
const QString kPngFilter = QStringLiteral("PNG image (*.png)");

// The save dialog: BMP (the default) or PNG files, the chosen filter's extension added to a bare
// name, no question before replacing.
QString run_save_dialog(QWidget* parent, const QString& last_name) {
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({kBmpFilter, kPngFilter});
    dialog.selectNameFilter(kBmpFilter);
    dialog.setDirectory(QDir::currentPath());
    if (!last_name.isEmpty()) {
        dialog.selectFile(QFileInfo(last_name).fileName());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return QString();
    }
    // A name without an extension gets the chosen filter's; one typed decides by itself.
    QString name = chosen.first();
    if (QFileInfo(name).suffix().isEmpty()) {
        name += dialog.selectedNameFilter() == kPngFilter ? QStringLiteral(".png")
                                                          : QStringLiteral(".bmp");
    }
    return name;
}

// A PNG file of the picture, written as safely as a BMP file: a new file renamed over the old one
// only when complete, a device or pipe written into, nothing else replaced.
void save_png(const vortelle::TBitmap& bitmap, const std::string& name) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(vortelle::platform::to_image(bitmap))) {
        throw vortelle::VortelleError(name + ": Stream write error (" +
                                      writer.errorString().toStdString() + ")");
    }
    vortelle::OutputFile file = vortelle::OutputFile::open(name);
    file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    file.commit();
}

void save_fractal_bitmap(const vortelle::ViewState& view, const QString& file_name) {
    if (!view.fractal_bitmap) {
        return;  // only after the window's destruction
    }
    // The pixels are atomic words, read one by one as the window's copies read them: a render
    // may go on drawing meanwhile. Resizing and freeing happen only on this thread.
    const std::string name = QFile::encodeName(file_name).toStdString();
    if (file_name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        save_png(*view.fractal_bitmap, name);
    } else {
        vortelle::save_bitmap(*view.fractal_bitmap, name);
    }
}

}  // namespace

void TFractForm::SaveClick() {
    const QString chosen =
        save_file_chooser ? save_file_chooser() : run_save_dialog(this, last_save_name_);
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo file(chosen);
    last_save_name_ = file.absoluteFilePath();
    // Choosing a file makes its folder the current one, where bare names are looked for later.
    QDir::setCurrent(file.absolutePath());
    save_fractal_bitmap(view_, last_save_name_);
    note_partial_save(QStringLiteral("saved"));
}

void TFractForm::SetAsWallpaper1Click() {
    save_fractal_bitmap(view_, QString::fromLatin1(kWallpaperFile));
    // A named pipe or device of that name took the picture (it is never replaced by a file), but
    // the desktop shows only a file.
    const QFileInfo written(QString::fromLatin1(kWallpaperFile));
    if (written.exists() && !written.isFile()) {
        throw vortelle::VortelleError(std::string(kWallpaperFile) +
                                      " is not a regular file (the picture went into it), so the "
                                      "desktop cannot show it as wallpaper");
    }
    vortelle::set_wallpaper(kWallpaperFile);
    note_partial_save(QStringLiteral("wallpaper is"));
}
