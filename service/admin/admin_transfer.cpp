#include "service/admin/admin_transfer.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>

#include "service/links/click_log.h"
#include "service/links/link_transfer.h"

namespace vemo {

namespace {

constexpr std::size_t kImportBatch = 1000;

struct TransferArguments {
    TransferFormat format = TransferFormat::JsonLines;
    std::vector<std::string> rest;
};

TransferArguments ReadTransferArguments(const AdminContext& context) {
    TransferArguments read;
    const auto& arguments = context.arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name;
        if (arguments[i].starts_with("--format=")) {
            name = arguments[i].substr(9);
        } else if (arguments[i] == "--format" && i + 1 < arguments.size()) {
            name = arguments[++i];
        } else if (arguments[i].starts_with("--")) {
            throw AdminError("unknown argument '" + arguments[i] + "'");
        } else {
            read.rest.push_back(arguments[i]);
            continue;
        }
        const auto format = ParseTransferFormat(name);
        if (!format) throw AdminError("--format wants jsonl or csv, not '" + name + "'");
        read.format = *format;
    }
    return read;
}

void Write(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        throw AdminError("cannot write the export");
    }
}

const char* WhySkipped(ImportOutcome outcome) {
    return outcome == ImportOutcome::CodeTaken
               ? "its code is stored with another URL"
               : "its URL is stored under another code that is not deleted";
}

}  // namespace

int RunExportLinks(const AdminContext& context) {
    const TransferArguments arguments = ReadTransferArguments(context);
    if (!arguments.rest.empty()) throw AdminError("export takes only --format");
    const auto database = OpenAdminDatabase(context, false);
    Write(TransferHeader(arguments.format));
    ForEachLinkWithEveryClick(*database, *database, [&](std::span<const StoredLink> links) {
        for (const StoredLink& link : links) Write(FormatLink(arguments.format, link));
    });
    if (std::fflush(stdout) != 0) throw AdminError("cannot write the export");
    return 0;
}

int RunImportLinks(const AdminContext& context) {
    const TransferArguments arguments = ReadTransferArguments(context);
    if (arguments.rest.size() != 1) throw AdminError("import wants one FILE, or - for stdin");
    const std::string& name = arguments.rest.front();
    std::vector<StoredLink> links;
    try {
        if (name == "-") {
            links = ReadLinks(arguments.format, std::cin);
        } else {
            std::ifstream file(name, std::ios::binary);
            if (!file) throw AdminError("cannot read '" + name + "'");
            links = ReadLinks(arguments.format, file);
            if (file.bad()) throw AdminError("cannot read '" + name + "'");
        }
    } catch (const TransferError& error) {
        throw AdminError((name == "-" ? std::string("stdin") : name) + ", " + error.what() +
                         "; nothing was imported");
    }
    const auto database = OpenAdminDatabase(context, true);
    if (WriteDurability* durability = DurabilityOf(*database)) durability->CheckWritesLast();
    LinkAdministrationDatabase& administration = *database;
    std::size_t added = 0;
    std::size_t already = 0;
    std::size_t skipped = 0;
    for (std::size_t start = 0; start < links.size(); start += kImportBatch) {
        const std::span batch =
            std::span(links).subspan(start, std::min(kImportBatch, links.size() - start));
        const std::vector<ImportOutcome> outcomes = administration.ImportLinks(batch);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (outcomes[i] == ImportOutcome::Added) {
                ++added;
            } else if (outcomes[i] == ImportOutcome::AlreadyStored) {
                ++already;
            } else {
                ++skipped;
                std::fprintf(stderr, "shortlink-service admin: skipped %s: %s\n",
                             batch[i].code.c_str(), WhySkipped(outcomes[i]));
            }
        }
    }
    std::printf("%zu added, %zu already stored, %zu skipped\n", added, already, skipped);
    return skipped == 0 ? 0 : 1;
}

}  // namespace vemo
