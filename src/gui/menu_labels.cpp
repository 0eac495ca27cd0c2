#include "gui/menu_labels.hpp"

#include "gtk_support/main_thread.hpp"

namespace gui {

void relabel(const LabelledItems& items) {
    gtk_support::assert_main_thread();
    // Submenus and predefined items are menu items too: their label is the text shown.
    for (const LabelledItem& entry : items) {
        gtk_menu_item_set_label(entry.item.get(), text_table::tr(entry.key).c_str());
    }
}

}  // namespace gui
