// read_memory: reads a generated file of N certificates (default 1,000,000) through the SAX
// reader with schema validation and a handler that only counts, and prints the elapsed time
// and the peak resident memory; then times `xmllint --stream --schema` on the same file as
// the speed reference and prints the ratio. The file is generated at run time by
// bench/gen_ndfl.py in a temporary folder and removed at the end.
//
// usage: read_memory [COUNT] [FILE]   (with FILE, that file is read and nothing is generated)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/msxml/msxml.h"

extern char** environ;

namespace {

struct Counting : msxml::ISAXContentHandler {
    long long elements = 0, certificates = 0, textBytes = 0;
    com::HRESULT putDocumentLocator(msxml::ISAXLocator*) override { return com::S_OK; }
    com::HRESULT startDocument() override { return com::S_OK; }
    com::HRESULT endDocument() override { return com::S_OK; }
    com::HRESULT startPrefixMapping(std::string_view, std::string_view) override {
        return com::S_OK;
    }
    com::HRESULT endPrefixMapping(std::string_view) override { return com::S_OK; }
    com::HRESULT startElement(std::string_view, std::string_view local, std::string_view,
                              const msxml::ISAXAttributes&) override {
        ++elements;
        if (local == "Справка") ++certificates;
        return com::S_OK;
    }
    com::HRESULT endElement(std::string_view, std::string_view, std::string_view) override {
        return com::S_OK;
    }
    com::HRESULT characters(std::string_view text) override {
        textBytes += static_cast<long long>(text.size());
        return com::S_OK;
    }
    com::HRESULT ignorableWhitespace(std::string_view) override { return com::S_OK; }
    com::HRESULT processingInstruction(std::string_view, std::string_view) override {
        return com::S_OK;
    }
    com::HRESULT skippedEntity(std::string_view) override { return com::S_OK; }
};

struct CountingErrors : msxml::ISAXErrorHandler {
    long long errors = 0;
    std::string first;
    com::HRESULT error(msxml::ISAXLocator*, std::string& m, com::HRESULT) override {
        return Note(m);
    }
    com::HRESULT fatalError(msxml::ISAXLocator*, std::string& m, com::HRESULT) override {
        return Note(m);
    }
    com::HRESULT ignorableWarning(msxml::ISAXLocator*, std::string& m, com::HRESULT) override {
        return Note(m);
    }
    com::HRESULT Note(const std::string& m) {
        if (errors++ == 0) first = m;
        return com::S_OK;
    }
};

// Runs a program to its end and returns its exit status. (Its peak memory is not reported: a
// spawned child inherits the parent's high-water mark until it execs.)
int RunChild(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::string schema = NV_SOURCE_DIR "/data/schema/NDFL2.xsd";
    std::string file;
    std::filesystem::path temp;
    if (argc > 2) {
        file = argv[2];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "nv-read-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        temp = pattern;
        file = (temp / "big.xml").string();
        std::printf("generating %ld certificates...\n", count);
        if (RunChild({"python3", NV_SOURCE_DIR "/bench/gen_ndfl.py", std::to_string(count), file},
                     false) != 0) {
            std::fprintf(stderr, "the generator failed\n");
            std::filesystem::remove_all(temp);
            return 1;
        }
    }
    struct stat st {};
    ::stat(file.c_str(), &st);
    std::printf("file: %s, %.1f MB\n", file.c_str(), st.st_size / 1e6);

    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);

    auto reader = msxml::CreateSAXXMLReader40();
    auto cache = msxml::CreateXMLSchemaCache40();
    if (com::FAILED(cache->add("", schema))) {
        std::fprintf(stderr, "the schema does not load\n");
        return 1;
    }
    reader->putFeature("schema-validation", true);
    reader->putFeature("exhaustive-errors", true);
    reader->putProperty("schemas", cache);
    auto content = std::make_shared<Counting>();
    auto errors = std::make_shared<CountingErrors>();
    reader->putContentHandler(content);
    reader->putErrorHandler(errors);

    const auto start = std::chrono::steady_clock::now();
    const com::HRESULT hr = reader->parseURL(file);
    const double readSeconds = Seconds(start);

    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    std::printf(
        "reader   : %8.2f s  %6.1f MB/s  peak %7ld KiB (before the read %ld KiB)  "
        "hr 0x%08X  certificates %lld  elements %lld  errors %lld\n",
        readSeconds, st.st_size / 1e6 / readSeconds, after.ru_maxrss, before.ru_maxrss,
        static_cast<unsigned>(hr), content->certificates, content->elements, errors->errors);
    if (errors->errors) std::printf("first error: %s\n", errors->first.c_str());
    std::printf("memory   : %s (bound 64 MB)\n", after.ru_maxrss < 64 * 1024 ? "within" : "OVER");

    const auto lintStart = std::chrono::steady_clock::now();
    const int lint = RunChild({"xmllint", "--noout", "--stream", "--schema", schema, file}, true);
    const double lintSeconds = Seconds(lintStart);
    if (lint >= 0) {
        std::printf("xmllint  : %8.2f s  %6.1f MB/s  exit %d  (reference)\n", lintSeconds,
                    st.st_size / 1e6 / lintSeconds, lint);
        std::printf("ratio    : reader / xmllint = %.2f\n", readSeconds / lintSeconds);
    } else {
        std::printf("xmllint  : not found, no reference\n");
    }
    if (!temp.empty()) std::filesystem::remove_all(temp);
    return com::FAILED(hr) ? 1 : 0;
}
