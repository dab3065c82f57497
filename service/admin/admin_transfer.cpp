/*
 * These are the export and import of links, and both read their options with
 * ReadTransferArguments. Export streams every link with its full click count in the chosen format,
 * checking each write. Import first reads and parses the whole input, then checks every URL
 * against a service identity built from the configured host. Only then does it open, or create,
 * the database and store the links in batches, counting what each batch added, found already
 * stored or skipped.
 */
#include "service/admin/admin_transfer.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>

#include "service/admin/service_host.h"
#include "service/links/click_log.h"
#include "service/links/link_transfer.h"
#include "service/links/long_url.h"
#include "service/links/machine_addresses.h"

namespace vemo {

namespace {

// How many links go to one ImportLinks call, so a large file is stored in several calls.
constexpr std::size_t kImportBatch = 1000;

// format defaults to JSON lines, host is set only by --host, and rest holds every argument that is
// not an option, in order.
struct TransferArguments {
    TransferFormat format = TransferFormat::JsonLines;
    std::optional<std::string> host;
    std::vector<std::string> rest;
};

TransferArguments ReadTransferArguments(const AdminContext& context) {
    TransferArguments read;
    const auto& arguments = context.arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name;
        // --host takes its value after = or as the next argument. A "--host" given last leaves
        // host empty, and IsServiceHost then judges that like any other value.
        if (arguments[i].starts_with("--host=") || arguments[i] == "--host") {
            std::string host;
            if (arguments[i] != "--host") {
                // 7 is the length of "--host=".
                host = arguments[i].substr(7);
            } else if (i + 1 < arguments.size()) {
                host = arguments[++i];
            }
            if (!IsServiceHost(host)) {
                throw AdminError("--host wants NAME or NAME:PORT, not '" + host + "'");
            }
            read.host = std::move(host);
            continue;
        }
        if (arguments[i].starts_with("--format=")) {
            // 9 is the length of "--format=".
            name = arguments[i].substr(9);
        } else if (arguments[i] == "--format" && i + 1 < arguments.size()) {
            name = arguments[++i];
        } else if (arguments[i].starts_with("--")) {
            throw AdminError("unknown argument '" + arguments[i] + "'");
        } else {
            read.rest.push_back(arguments[i]);
            continue;
        }
        // Only the two --format spellings reach this point; every other branch continues or
        // throws.
        const auto format = ParseTransferFormat(name);
        if (!format) throw AdminError("--format wants jsonl or csv, not '" + name + "'");
        // A later --format replaces an earlier one.
        read.format = *format;
    }
    return read;
}

void Write(const std::string& bytes) {
    // A short write ends the export with an error rather than leaving a truncated output that
    // exits 0.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        throw AdminError("cannot write the export");
    }
}

// The lines whose URL a create would refuse, each named with its reason on standard error: those
// links must never redirect, as the service never made them.
std::size_t ReportRefusedUrls(const std::string& source, std::span<const NumberedLink> links,
                              const ServiceIdentity& service) {
    std::size_t refused = 0;
    // Every line is checked, so all refused lines are named in one run.
    for (const NumberedLink& read : links) {
        const LongUrlVerdict verdict = CheckLongUrl(read.link.longUrl, service);
        if (verdict == LongUrlVerdict::Valid) continue;
        ++refused;
        std::fprintf(stderr, "shortlink-service admin: %s, line %zu (code %s): %s\n",
                     source.c_str(), read.line, read.link.code.c_str(),
                     std::string(LongUrlRefusalText(verdict)).c_str());
    }
    return refused;
}

// Every outcome other than CodeTaken gets the URL text. The caller passes only outcomes that are
// neither Added nor AlreadyStored.
const char* WhySkipped(ImportOutcome outcome) {
    return outcome == ImportOutcome::CodeTaken
               ? "its code is stored with another URL"
               : "its URL is stored under another code that is not deleted";
}

}  // namespace

int RunExportLinks(const AdminContext& context) {
    const TransferArguments arguments = ReadTransferArguments(context);
    // --host matters only to import's URL check, so export refuses it.
    if (!arguments.rest.empty() || arguments.host) {
        throw AdminError("export takes only --format");
    }
    const auto database = OpenAdminDatabase(context, false);
    // The header is written only after the database opened, so a wrong path writes nothing to
    // standard output.
    Write(TransferHeader(arguments.format));
    ForEachLinkWithEveryClick(*database, *database, [&](std::span<const StoredLink> links) {
        for (const StoredLink& link : links) Write(FormatLink(arguments.format, link));
    });
    // stdout is buffered, so a failed write may show only when it is flushed.
    if (std::fflush(stdout) != 0) throw AdminError("cannot write the export");
    return 0;
}

int RunImportLinks(const AdminContext& context) {
    const TransferArguments arguments = ReadTransferArguments(context);
    if (arguments.rest.size() != 1) throw AdminError("import wants one FILE, or - for stdin");
    const std::string& name = arguments.rest.front();
    // source names the input in every message.
    const std::string source = name == "-" ? std::string("stdin") : name;
    std::vector<NumberedLink> read;
    try {
        if (name == "-") {
            read = ReadNumberedLinks(arguments.format, std::cin);
        } else {
            // Binary mode hands the bytes over as they are in the file.
            std::ifstream file(name, std::ios::binary);
            if (!file) throw AdminError("cannot read '" + name + "'");
            read = ReadNumberedLinks(arguments.format, file);
            // bad is set only when a read failed, not at the normal end of the file.
            if (file.bad()) throw AdminError("cannot read '" + name + "'");
        }
    } catch (const TransferError& error) {
        // Format faults come as TransferError and are named with the input. The database has not
        // been opened yet.
        throw AdminError(source + ", " + error.what() + "; nothing was imported");
    }
    const std::string configured = ConfiguredServiceHost(arguments.host, kServiceEnvironmentFile);
    // A host the service would refuse could not be told from the URLs' hosts.
    const auto base = ParsePublicBase(configured);
    if (!base) {
        throw AdminError("the service's host '" + configured +
                         "' is not [http://|https://]NAME[:PORT]; give it with --host");
    }
    // This is the identity a create would be checked against: the configured host and scheme, and
    // the machine's addresses.
    ServiceIdentity service;
    service.host = base->host;
    service.https = base->https;
    service.machine = std::make_shared<MachineAddresses>();
    // Any refused line refuses the whole input before the database is opened.
    if (const std::size_t refused = ReportRefusedUrls(source, read, service); refused != 0) {
        throw AdminError(source + ": " + std::to_string(refused) +
                         " line(s) hold a URL the service would not shorten (as " + service.host +
                         "); nothing was imported");
    }
    std::vector<StoredLink> links;
    links.reserve(read.size());
    // The line numbers served only the messages, so the links are moved out on their own.
    for (NumberedLink& numbered : read) links.push_back(std::move(numbered.link));
    // mayCreate is set so that links can be imported into a new database.
    const auto database = OpenAdminDatabase(context, true);
    if (WriteDurability* durability = DurabilityOf(*database)) durability->CheckWritesLast();
    LinkAdministrationDatabase& administration = *database;
    std::size_t added = 0;
    std::size_t already = 0;
    std::size_t skipped = 0;
    for (std::size_t start = 0; start < links.size(); start += kImportBatch) {
        const std::span batch =
            std::span(links).subspan(start, std::min(kImportBatch, links.size() - start));
        // ImportLinks gives one outcome for each link of the batch, in its order, as the indexing
        // below relies on.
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
    // A skipped link makes the exit status 1 even though the rest were stored, and the counts
    // still print.
    return skipped == 0 ? 0 : 1;
}

}  // namespace vemo
