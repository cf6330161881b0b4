#include "app/cli/console_host.h"

#include <cerrno>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/source_loader.h"
#include "platform/error.h"
#include "platform/files.h"
#include "raster/render_service.h"
#include "tables/default_tables.h"

namespace tarnwick::cli {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The jobs word their questions with CR LF, as the window's dialog wants them.
std::string terminal_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace

ConsoleHost::ConsoleHost(ConsoleOutput& output, bool assume_yes)
    : output_(output), assume_yes_(assume_yes), resize_table_(MakeResizeTable()),
      file_type_table_(MakeFileTypeTable()), writer_(PngImage, [this](const std::string& text) {
          make_output_directory_once();
          LogStatus(text);
      }) {
    // Rendering ahead on worker threads, as the window does.
    writer_.service = std::make_unique<RenderService>();
}

// Before the status line of the first file. A missing parent shows as that file's own "Cannot
// create file ... No such file or directory" just after; any other refusal (a parent the user
// may not write) is named here with its own reason, which the file's error would hide.
void ConsoleHost::make_output_directory_once() {
    if (create_output_dir_) {
        create_output_dir_ = false;
        // One level only: a mistyped parent stays an error rather than a new tree.
        if (::mkdir(output_dir_.c_str(), 0777) != 0 && errno != EEXIST && errno != ENOENT) {
            throw cannot_create_error(output_dir_, errno);
        }
    }
}

void ConsoleHost::LoadSource(const std::string& path) {
    UseSource(path, LoadSourceFile(path));
}

void ConsoleHost::UseSource(const std::string& path, const LoadedSource& loaded) {
    PngImage.Assign(loaded.picture);
    writer_.vector = loaded.vector;
    source_identity_ = identify_file(path);
}

void ConsoleHost::SetTables(std::unique_ptr<MemTable> resize_table,
                            std::unique_ptr<MemTable> file_type_table) {
    resize_table_ = std::move(resize_table);
    file_type_table_ = std::move(file_type_table);
}

bool ConsoleHost::Confirm(const std::string& text) {
    if (assume_yes_) {
        return true;
    }
    if (::isatty(STDIN_FILENO) == 0) {
        throw NoTerminal("standard input is not a terminal to confirm on; pass --yes to answer OK");
    }
    output_.end_line(false);
    std::cerr << terminal_text(text)
              << "\nPress Enter for OK, or type n for Cancel: " << std::flush;
    for (;;) {
        std::string answer;
        if (!std::getline(std::cin, answer)) {
            std::cerr << '\n';
            cancelled_ = true;
            return false;
        }
        answer = trimmed(answer);
        if (answer.empty() || answer[0] == 'y' || answer[0] == 'Y') {
            return true;
        }
        if (answer[0] == 'n' || answer[0] == 'N') {
            cancelled_ = true;
            return false;
        }
        std::cerr << "Please press Enter for OK, or type n for Cancel: " << std::flush;
    }
}

void ConsoleHost::LogStatus(const std::string& text) {
    output_.status(text);
}

void ConsoleHost::ClearFileList() {
    files_.clear();
    output_.found(0);
}

void ConsoleHost::AppendFile(const std::string& path) {
    files_.push_back(path);
    output_.found(files_.size());
}

std::string ConsoleHost::FileAt(int index) {
    return files_.at(static_cast<std::size_t>(index));
}

void ConsoleHost::Progress(std::int32_t position, std::int32_t total) {
    output_.progress(position, total);
}

} // namespace tarnwick::cli
