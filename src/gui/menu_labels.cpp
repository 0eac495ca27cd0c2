#include "gui/menu_labels.hpp"

namespace gui {

void relabel(const LabelledItems& items) {
    // Submenus and predefined items are menu items too: their label is the text shown.
    for (const LabelledItem& entry : items) {
        gtk_menu_item_set_label(entry.item.get(), text_table::tr(entry.key).c_str());
    }
}

}  // namespace gui
