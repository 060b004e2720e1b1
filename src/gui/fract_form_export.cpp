// Picture export: "Save As Bitmap" and "Set As Wallpaper".
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "gui/platform/bitmap_export.h"
#include "gui/platform/wallpaper.h"
#include "gui/fract_form.h"

namespace {

// The file of "Set As Wallpaper": a bare name, so it lies in the current folder.
constexpr const char* kWallpaperFile = "vortelle_wallpaper";

// The save dialog: BMP files only, ".bmp" added to a bare name, no question before replacing.
QString run_save_dialog(QWidget* parent, const QString& last_name) {
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("BitMap (*.bmp)"));
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    dialog.setDirectory(QDir::currentPath());
    if (!last_name.isEmpty()) {
        dialog.selectFile(QFileInfo(last_name).fileName());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

void save_fractal_bitmap(const vortelle::ViewState& view, const QString& file_name) {
    if (!view.fractal_bitmap) {
        return;  // only after the window's destruction
    }
    // The pixels are atomic words, read one by one as the window's copies read them: a render
    // may go on drawing meanwhile. Resizing and freeing happen only on this thread.
    vortelle::save_bitmap(*view.fractal_bitmap, file_name.toStdString());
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
}
