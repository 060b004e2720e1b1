#include "app/startup.h"

#include "colour/Spectrum.h"
#include "dialogs/LoadCoor.h"
#include "dialogs/SaveCoor.h"
#include "dialogs/about.h"
#include "dialogs/html.h"
#include "dialogs/resize.h"
#include "render/fract.h"

std::unique_ptr<TFractForm> create_application_windows() {
    auto main_window = std::make_unique<TFractForm>();
    // Qt parent ownership: each window lives as long as the main window, as a window of its own.
    new TSpectrumForm(main_window.get());
    new TSizeForm(main_window.get());
    new TAboutForm(main_window.get());
    new TSaveCoorForm(main_window.get());
    new TLoadCoorForm(main_window.get());
    new THTMLForm(main_window.get());
    return main_window;
}
