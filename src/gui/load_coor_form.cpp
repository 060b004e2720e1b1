#include "gui/load_coor_form.h"
#include "gui/form_support.h"

#include <QAbstractListModel>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/errors.h"
#include "core/files/bound_text.h"
#include "core/files/saved_views.h"
#include "gui/fract_form.h"
#include "gui/platform/application.h"

TLoadCoorForm* LoadCoorForm = nullptr;

// The names of the listing, one row each, turned into text only when a row is shown.
class TEntryNamesModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    void set_names(vortelle::EntryNameList names) {
        beginResetModel();
        names_ = std::move(names);
        endResetModel();
    }
    void clear() {
        beginResetModel();
        names_.clear();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(names_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override;

  private:
    vortelle::EntryNameList names_;
};

using vortelle::dialogs::add_label;
using vortelle::dialogs::display_text;
using vortelle::dialogs::sans_serif;

namespace {

constexpr int kItemHeight = 13;

// Names are saved as UTF-8; a name typed into the file by hand in an 8-bit code page still shows
// legibly as Latin-1 instead of as replacement characters.
QString name_text(std::string_view bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError()) {
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    return text;
}

void add_line(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    item->setSizeHint(QSize(0, kItemHeight));
}

// The list's rows are laid out kItemHeight pixels apart in an int: more rows than this cannot
// be shown or scrolled to.
constexpr std::size_t kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max()) /
                                 static_cast<std::size_t>(kItemHeight + 1);

vortelle::VortelleError out_of_memory(std::size_t names) {
    return vortelle::VortelleError(
        "Not enough memory to list the saved views of " + std::string(vortelle::kCoordinatesFile) +
        (names > 0 ? " (" + std::to_string(names) + " entries)" : std::string()));
}

// A list whose double-click reaches the form wherever it lands, on a name or not (with nothing
// selected that is the index error), and whose keyboard selection counts as a click.
class TNameList : public QListView {
  public:
    using QListView::QListView;
    std::function<void()> on_click;
    std::function<void()> on_dbl_click;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QListView::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton && on_dbl_click) {
            on_dbl_click();
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        const QModelIndexList before = selectionModel()->selectedRows();
        QListView::keyPressEvent(event);
        const QModelIndexList after = selectionModel()->selectedRows();
        if (after != before && !after.isEmpty() && on_click) {
            on_click();
        }
    }
};

template <class List>
List* add_list(QWidget* parent, const char* name, QRect geometry) {
    auto* list = new List(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setGeometry(geometry);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    return list;
}

using Bounds = std::array<long double, 4>;

// The file opened from its start and positioned just after the name line of entry index. Every
// click reads the file afresh: nothing of it is kept between commands.
vortelle::TextFile open_entry(int index) {
    vortelle::TextFile file = vortelle::TextFile::open_read(vortelle::kCoordinatesFile);
    vortelle::seek_entry(file, index);
    return file;
}

// Reads the four bounds as one statement into b, each as soon as it is read, then closes.
void read_bounds(vortelle::TextFile& file, Bounds& b) {
    vortelle::read_four_bounds(file,
                               [&b](int i, long double v) { b[static_cast<std::size_t>(i)] = v; });
    file.close();
}

}  // namespace

QVariant TEntryNamesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return name_text(names_[static_cast<std::size_t>(index.row())]);
        case Qt::SizeHintRole:
            return QSize(0, kItemHeight);
        default:
            return {};
    }
}

TLoadCoorForm::TLoadCoorForm(TFractForm& main) : QWidget(&main, Qt::Dialog), main_(main) {
    LoadCoorForm = this;
    setObjectName(QStringLiteral("LoadCoorForm"));
    setWindowTitle(QStringLiteral("Load Coordinates"));
    // A dialog of the main window: the window system keeps it above its owner, whichever of the
    // program's windows is opened next.
    vortelle::dialogs::close_on_escape(*this);
    setFont(sans_serif(11));
    // About 281 x 287 outside with a usual frame and caption.
    resize(273, 260);

    // Created in tab order.
    auto* names = add_list<TNameList>(this, "ListBox1", QRect(15, 40, 242, 81));
    names_ = new TEntryNamesModel(names);
    names->setModel(names_);
    names->on_click = [this] { run_handler(&TLoadCoorForm::ListBox1Click); };
    names->on_dbl_click = [this] { run_handler(&TLoadCoorForm::ListBox1DblClick); };
    connect(names, &QListView::clicked, this,
            [this] { run_handler(&TLoadCoorForm::ListBox1Click); });
    ListBox1 = names;
    ListBox2 = add_list<QListWidget>(this, "ListBox2", QRect(17, 184, 240, 57));
    ListBox2->setEnabled(false);
    StaticText1 =
        add_label(this, "StaticText1", QStringLiteral("Double-click on a name to load it"),
                  QRect(20, 12, 233, 24), 16);
    Label1 = add_label(this, "Label1", QStringLiteral("Single-click a name to view the"),
                       QPoint(29, 132), 16);
    Label2 = add_label(this, "Label2", QStringLiteral("coordinates"), QPoint(95, 152), 16);
    setTabOrder(ListBox1, ListBox2);
}

TLoadCoorForm::~TLoadCoorForm() {
    if (LoadCoorForm == this) {
        LoadCoorForm = nullptr;
    }
}

void TLoadCoorForm::run_handler(void (TLoadCoorForm::*handler)()) {
    try {
        (this->*handler)();
    } catch (...) {
        reporting_ = true;
        vortelle::platform::report_current_exception();
        reporting_ = false;
    }
}

bool TLoadCoorForm::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowDeactivate:
            if (reporting_) {
                returning_from_error_box_ = true;
            }
            break;
        case QEvent::WindowActivate:
            // Every return from another window of the program lists again, so entries saved
            // meanwhile appear. Coming back from an error box is no such return: a failed listing
            // would fail again, box after box, and a failed click would lose the selection.
            if (returning_from_error_box_) {
                returning_from_error_box_ = false;
            } else {
                run_handler(&TLoadCoorForm::FormActivate);
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void TLoadCoorForm::showEvent(QShowEvent* event) {
    // A new showing is a new visit, whatever became of an earlier error box.
    returning_from_error_box_ = false;
    vortelle::dialogs::centre_on_first_show(*this, centred_);
    QWidget::showEvent(event);
}

void TLoadCoorForm::closeEvent(QCloseEvent* event) {
    run_handler(&TLoadCoorForm::FormClose);
    // Closing only hides the dialog.
    event->accept();
}

void TLoadCoorForm::FormActivate() {
    // Emptied first, so a failed listing leaves no stale names whose indexes no longer hold, and
    // the old names' memory is free for the new ones.
    names_->clear();
    vortelle::EntryNameList names;
    try {
        names = vortelle::EntryNameList::read(vortelle::kCoordinatesFile);
        if (names.size() > kMaxRows) {
            throw vortelle::VortelleError(std::string(vortelle::kCoordinatesFile) +
                                          " holds more entries than the list can show (" +
                                          std::to_string(names.size()) + ", at most " +
                                          std::to_string(kMaxRows) + ")");
        }
        // The list lays its rows out in a QList of one int each, grown as it goes; that memory
        // is made sure of here, as the list itself cannot report running out.
        QList<int> layout;
        layout.reserve(static_cast<qsizetype>(2 * names.size()));
    } catch (const std::bad_alloc&) {
        const std::size_t count = names.size();
        names.clear();
        throw out_of_memory(count);
    }
    names_->set_names(std::move(names));
}

void TLoadCoorForm::FormClose() {
    names_->clear();
}

int TLoadCoorForm::chosen_index() const {
    const QModelIndexList selected = ListBox1->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        throw vortelle::VortelleError("List index out of bounds (" +
                                      std::to_string(names_->rowCount()) + ")");
    }
    int lowest = selected.front().row();
    for (const QModelIndex& index : selected) {
        lowest = std::min(lowest, index.row());
    }
    return lowest;
}

void TLoadCoorForm::ListBox1Click() {
    // The index is checked before the file is opened.
    vortelle::TextFile file = open_entry(chosen_index());
    Bounds b{};
    read_bounds(file, b);
    // Only a complete read replaces the preview.
    ListBox2->clear();
    add_line(ListBox2, QStringLiteral("Xmin: ") + display_text(b[0]));
    add_line(ListBox2, QStringLiteral("Ymin: ") + display_text(b[1]));
    add_line(ListBox2, QStringLiteral("Xmax: ") + display_text(b[2]));
    add_line(ListBox2, QStringLiteral("Ymax: ") + display_text(b[3]));
}

void TLoadCoorForm::ListBox1DblClick() {
    vortelle::TextFile file = open_entry(chosen_index());
    Bounds b{main_.view().x_min, main_.view().y_min, main_.view().x_max, main_.view().y_max};
    const auto commit = [this, &b] {
        // The worker reads the region: it must have ended before the region changes.
        main_.stop_fractal();
        main_.view().x_min = b[0];
        main_.view().y_min = b[1];
        main_.view().x_max = b[2];
        main_.view().y_max = b[3];
    };
    try {
        read_bounds(file, b);
    } catch (const vortelle::VortelleError&) {
        // What was read before the error (a malformed number gives the digits read before the
        // bad byte) becomes the view, as each bound is stored once read; it is not rendered, and
        // the dialog stays open.
        commit();
        throw;
    }
    // A region the picture cannot map is refused before anything changes: the view stays and a
    // running render goes on undisturbed. The batch renderer refuses the same regions.
    vortelle::check_loadable_region(b[0], b[1], b[2], b[3]);
    commit();
    main_.compute_fractal();
    close();
}
