#include "tests/service/links/node_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace vemo {

namespace test_support {

namespace {

constexpr int kNodeTimeoutSeconds = 60;

std::string Hex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string NodeExecutable() {
    const std::string configured = NODE_EXECUTABLE;
    if (!configured.empty() && access(configured.c_str(), X_OK) == 0) return configured;
    const char* path = std::getenv("PATH");
    std::string_view directories = path != nullptr ? path : "";
    while (!directories.empty()) {
        const std::size_t colon = directories.find(':');
        const std::string candidate = std::string(directories.substr(0, colon)) + "/node";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        directories.remove_prefix(colon == std::string_view::npos ? directories.size() : colon + 1);
    }
    return {};
}

std::optional<std::vector<std::string>> RunNodeScript(const std::string& node,
                                                      const std::string& script,
                                                      const std::vector<std::string>& inputs) {
    const ScopedTempDir dir;
    const std::filesystem::path input = dir.Path() / "inputs.hex";
    std::string lines;
    for (const auto& text : inputs) lines += Hex(text) + "\n";
    WriteFileBytes(input, lines);
    const std::string command = "timeout " + std::to_string(kNodeTimeoutSeconds) + " " +
                                ShellQuoted(node) + " " + ShellQuoted(script) + " < " +
                                ShellQuoted(input.string());
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return std::nullopt;
    }
    std::string output;
    char chunk[4096];
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, got);
    }
    const int status = pclose(pipe);
    std::vector<std::string> answers;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        if (end == std::string::npos) break;
        answers.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    if (status != 0 || answers.size() != inputs.size()) {
        ADD_FAILURE() << command << " exited with status " << status << " and answered "
                      << answers.size() << " of " << inputs.size() << " inputs";
        return std::nullopt;
    }
    return answers;
}

bool OnCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

std::string Printable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            text += c;
        } else {
            text += "\\x" + Hex(std::string_view(&c, 1));
        }
    }
    return text;
}

}  // namespace test_support

}  // namespace vemo
