// Writes the seed corpus of fuzz_records (fuzz/corpus/records) into the directory given: one
// file per record type of the catalogue, named after it, holding one whole field of the type (its
// FID, its length and a pattern record in the stream encoding), so that the fuzzer starts from
// every record type rather than finding their FIDs by chance.
//
//   records_fuzz_seeds <directory>
#include <cstdio>
#include <string>
#include <vector>

#include "FrontAnswers.h"
#include "MoxData.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    bool ok = true;
    unsigned seed = 1;
    for (const CFieldDescribe* describe : g_AllMoxDescribes) {
        const testfront::TBytes bytes = testfront::PatternBytes(*describe, seed++);
        const unsigned fid = describe->GetFieldID();
        const size_t length = bytes.size();
        std::vector<unsigned char> field = {
            static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        field.insert(field.end(), bytes.begin(), bytes.end());
        FILE* file = std::fopen((directory + "/" + describe->GetFieldName()).c_str(), "wb");
        if (file == nullptr) {
            ok = false;
            continue;
        }
        const bool written = std::fwrite(field.data(), 1, field.size(), file) == field.size();
        ok &= std::fclose(file) == 0 && written;
    }
    if (!ok) std::fprintf(stderr, "could not write every seed into %s\n", directory.c_str());
    return ok ? 0 : 1;
}
