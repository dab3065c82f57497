#pragma once

#include <stdlib.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/generated_store.h"
#include "client/actions/entry_actions.h"
#include "client/history/store_file.h"
#include "client/ui/entry_tree_view.h"
#include "client/ui/main_window.h"

namespace vemo {

// A link no generated store holds ('-' is not among its codes' letters) and no other new one
// begins with, so every create appends.
inline std::string NewLink(int number) {
    return "http://localhost/new-" + std::to_string(number) + "/";
}

// A temporary working directory holding the store of `entries` entries, with a shown window.
class ShownWindow {
public:
    explicit ShownWindow(int entries) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vemo-window-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_directory = pattern;
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_directory);
        WriteStore(GenerateStore(entries));
        m_window.reset(BuildMainWindow());
        RefreshEntryList(*m_window);
        ShowList();
    }
    ~ShownWindow() {
        m_window.reset();
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_directory, ignored);
    }
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    MainWindow& Window() { return *m_window; }
    EntryTreeView& Tree() {
        return *static_cast<EntryTreeView*>(m_window->Widget(WidgetNumber::EntryTree));
    }

    static void WriteStore(const std::string& content) {
        std::ofstream(kStoreFileName, std::ios::binary | std::ios::trunc)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    // What the loop does after a handler: the tree's delayed layout, then one painted frame.
    void ShowList() {
        m_window->repaint();
        QCoreApplication::processEvents();
    }

private:
    std::filesystem::path m_directory;
    std::filesystem::path m_previous;
    std::unique_ptr<MainWindow> m_window;
};

}  // namespace vemo
