#include "app/startup.h"

#include "gui/about_form.h"
#include "gui/fract_form.h"
#include "gui/html_form.h"
#include "gui/load_coor_form.h"
#include "gui/save_coor_form.h"
#include "gui/size_form.h"
#include "gui/spectrum_form.h"

std::unique_ptr<TFractForm> create_application_windows() {
    auto main_window = std::make_unique<TFractForm>();
    // Qt parent ownership: each window lives as long as the main window, as a window of its own.
    new TSpectrumForm(*main_window);
    new TSizeForm(*main_window);
    new TAboutForm(main_window.get());
    new TSaveCoorForm(*main_window);
    new TLoadCoorForm(*main_window);
    new THTMLForm(main_window.get());
    return main_window;
}

std::unique_ptr<TFractForm> start_application(const QStringList& arguments) {
    auto main_window = create_application_windows();
    main_window->show();
    // The desktop entry passes the file opened with it. Right after show() the menu bar has not
    // taken its place yet: the client area still spans the window.
    if (arguments.size() > 1) {
        main_window->open_location_when_shown(arguments.at(1));
    }
    return main_window;
}
