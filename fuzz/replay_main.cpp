// Runs the fuzz target over saved inputs without libFuzzer, so that the seed
// corpus and every input that once found a fault run in the ordinary test
// suite with any compiler. Arguments: files, or folders whose files are run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Inputs run, by the precision their first byte chooses (even: single).
static int single_inputs = 0, double_inputs = 0;

static bool run_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    if (!bytes.empty())
        ++((bytes[0] & 1) ? double_inputs : single_inputs);
    return true;
}

int main(int argc, char **argv)
{
    int inputs = 0;
    for (int a = 1; a < argc; ++a) {
        const std::filesystem::path arg(argv[a]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
        for (const auto &f : files) {
            if (!run_file(f))
                return 2;
            ++inputs;
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "no inputs given\n");
        return 2;
    }
    std::printf("%d inputs ran clean (%d in single precision, %d in double)\n", inputs,
                single_inputs, double_inputs);
    return 0;
}
