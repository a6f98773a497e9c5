// Replays a soak plan (written by soak.py) through the reference model and
// holds the arrays that Pd wrote at the end of the run against it.
//
//   soak_reference PLAN_FOLDER
//
// The folder holds plan.txt, the input tables (float WAV: 32-bit for Pd,
// 64-bit for pd64, as the plan's precision says) and, from the Pd run,
// out_NAME_BLOCK.wav for every array at every checkpoint (the array as
// blocks 0 to BLOCK - 1 left it). The model computes what the engine
// computes, in the same sample type, so every element must hold the model's
// bits (any NaN for a NaN). Exit status 0: every element of every array at
// every checkpoint agrees with the model; 1: they disagree, and the first
// disagreements are printed; 2: unreadable input.
//
// The model runs the host's schedule as observed in batch mode: the messages
// of block k arrive before DSP block k, in the order the plan lists them; in
// each block the objects run in reverse creation order; a chain build (DSP
// start, DSP restart, resize of an array that an object has ever bound) drops
// every object's pending element and binds every object again by its name;
// a resize keeps what fits and fills new elements with 0.
#include "host_float_modes.hpp"
#include "host_word.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reference_model.hpp"

namespace {

[[noreturn]] void unreadable(const std::string &what)
{
    std::fprintf(stderr, "soak_reference: %s\n", what.c_str());
    std::exit(2);
}

// A mono float WAV file of the sample type's width, as samples.
template <class sample>
std::vector<sample> read_float_wav(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        unreadable("cannot read " + path);
    const std::string blob((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (blob.size() < 12 || blob.compare(0, 4, "RIFF") != 0 || blob.compare(8, 4, "WAVE") != 0)
        unreadable(path + " is not a WAV file");
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, blob.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, blob.data() + at, 2);
        return v;
    };
    bool float_format = false;
    for (size_t at = 12; at + 8 <= blob.size();) {
        const std::string tag = blob.substr(at, 4);
        const uint32_t size = u32(at + 4);
        if (at + 8 + size > blob.size())
            unreadable(path + ": truncated chunk " + tag);
        if (tag == "fmt ") {
            uint16_t format = u16(at + 8);
            if (format == 0xfffe && size >= 26)
                format = u16(at + 8 + 24);
            float_format = format == 3 && u16(at + 8 + 2) == 1 &&
                           u16(at + 8 + 14) == 8 * sizeof(sample);
        } else if (tag == "data") {
            if (!float_format)
                unreadable(path + " is not mono " + std::to_string(8 * sizeof(sample)) +
                           "-bit float");
            std::vector<sample> samples(size / sizeof(sample));
            std::memcpy(samples.data(), blob.data() + at + 8, samples.size() * sizeof(sample));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    unreadable(path + " has no data chunk");
}

template <class sample>
struct model_array {
    std::string name;
    std::vector<sample> value;
    bool used_in_dsp = false;       // bound once: a resize rebuilds the chain
};

template <class sample>
struct model_object {
    int array = 0;
    bool interp = true;
    bool overdub = false;
    quillo_reference::basic_stroke_state<sample> stroke;
    int loop_blocks = 0;
    std::vector<sample> values, positions;
};

struct event {
    long block;
    std::string what;
    std::string target;
    std::string argument;
};

// What a flag message does: truncation toward zero, only 0 and 1 accepted.
void apply_flag(bool &flag, double f)
{
    const double truncated = std::trunc(f);
    if (truncated == 0.0)
        flag = false;
    else if (truncated == 1.0)
        flag = true;
    else
        unreadable("the plan sends a refused flag value");
}

// The plan's precision: 32 (Pd) or 64 (pd64).
int precision_of(const std::string &folder)
{
    std::ifstream plan(folder + "/plan.txt");
    if (!plan)
        unreadable("cannot read " + folder + "/plan.txt");
    std::string word;
    int version = 0, precision = 0;
    plan >> word >> version;
    if (word != "quillo-soak" || version != 2)
        unreadable("plan.txt is not a soak plan of version 2");
    plan >> word >> precision;
    if (word != "precision" || (precision != 32 && precision != 64))
        unreadable("plan.txt names no precision of 32 or 64");
    return precision;
}

template <class sample>
class soak_model {
public:
    using array = model_array<sample>;
    using object = model_object<sample>;

    explicit soak_model(const std::string &folder) : folder_(folder) { read_plan(); }

    // Runs the plan and compares every array with Pd's at each checkpoint,
    // as it comes, so that the model's memory does not grow with the run.
    int run_and_compare()
    {
        build_chain();  // DSP start, before block 0
        size_t next = 0, next_checkpoint = 0;
        for (long block = 0; block <= blocks_; ++block) {
            // A checkpoint's arrays are written before that block's messages.
            if (next_checkpoint < checkpoints_.size() && checkpoints_[next_checkpoint] == block) {
                compare_with_pd(block);
                ++next_checkpoint;
            }
            if (block == blocks_)
                break;
            while (next < events_.size() && events_[next].block == block)
                apply(events_[next++]);
            for (size_t k = objects_.size(); k-- > 0;)
                run_object(objects_[k], block);
        }
        std::printf("soak: %d-bit, %ld blocks, %zu objects, %zu arrays, %zu messages, %zu "
                    "checkpoints; %ld elements compared bit for bit, %ld disagree\n",
                    int(8 * sizeof(sample)), blocks_, objects_.size(), arrays_.size(),
                    events_.size(), checkpoints_.size(), elements_, wrong_);
        return wrong_ == 0 ? 0 : 1;
    }

private:
    void compare_with_pd(long block)
    {
        const std::string at = std::to_string(block);
        for (const array &a : arrays_) {
            const std::vector<sample> pd =
                read_float_wav<sample>(folder_ + "/out_" + a.name + "_" + at + ".wav");
            if (pd.size() != a.value.size()) {
                std::printf("array %s before block %s: Pd has %zu elements, the model %zu\n",
                            a.name.c_str(), at.c_str(), pd.size(), a.value.size());
                ++wrong_;
                continue;
            }
            for (size_t x = 0; x < pd.size(); ++x) {
                ++elements_;
                if (quillo_test::same_result(pd[x], a.value[x]))
                    continue;
                if (++wrong_ <= 20)
                    std::printf("array %s before block %s, element %zu of %zu: Pd holds %s, "
                                "the model %s\n",
                                a.name.c_str(), at.c_str(), x, pd.size(),
                                quillo_reference::describe(pd[x]).c_str(),
                                quillo_reference::describe(a.value[x]).c_str());
            }
        }
    }

    int array_named(const std::string &name) const
    {
        for (size_t a = 0; a < arrays_.size(); ++a)
            if (arrays_[a].name == name)
                return int(a);
        unreadable("the plan names no array " + name);
    }

    void read_plan()
    {
        std::ifstream plan(folder_ + "/plan.txt");
        if (!plan)
            unreadable("cannot read " + folder_ + "/plan.txt");
        std::string word;
        size_t count;
        int version = 0, precision = 0;
        plan >> word >> version >> word >> precision;
        if (precision != int(8 * sizeof(sample)))
            unreadable("plan.txt is for another precision");
        plan >> word >> blocks_ >> word >> block_size_;
        plan >> word >> count;
        for (size_t a = 0; a < count; ++a) {
            array m;
            size_t size;
            plan >> m.name >> size;
            m.value.assign(size, sample(0));
            arrays_.push_back(m);
        }
        plan >> word >> count;
        for (size_t k = 0; k < count; ++k) {
            object o;
            std::string name, values_file, positions_file;
            plan >> name >> o.loop_blocks >> values_file >> positions_file;
            o.array = array_named(name);
            o.values = read_float_wav<sample>(folder_ + "/" + values_file);
            o.positions = read_float_wav<sample>(folder_ + "/" + positions_file);
            if (o.values.size() != size_t(o.loop_blocks) * block_size_ ||
                o.positions.size() != o.values.size())
                unreadable("input tables of object " + std::to_string(k) + " have a wrong length");
            objects_.push_back(o);
        }
        plan >> word >> count;
        for (size_t e = 0; e < count; ++e) {
            event ev;
            plan >> ev.block >> ev.what;
            if (ev.what == "restart") {
            } else if (ev.what == "bang") {
                plan >> ev.target;
            } else if (ev.what == "interp" || ev.what == "overdub" || ev.what == "set" ||
                       ev.what == "resize") {
                plan >> ev.target >> ev.argument;
            } else {
                unreadable("unknown plan event " + ev.what);
            }
            if (!events_.empty() && ev.block < events_.back().block)
                unreadable("plan events out of order");
            events_.push_back(ev);
        }
        plan >> word >> count;
        for (size_t c = 0; c < count; ++c) {
            long block;
            plan >> block;
            if (block < 0 || block > blocks_ || (!checkpoints_.empty() && block <= checkpoints_.back()))
                unreadable("plan checkpoints out of order");
            checkpoints_.push_back(block);
        }
        if (!plan || word != "checkpoints")
            unreadable("plan.txt ends early");
    }

    void build_chain()
    {
        for (object &o : objects_) {
            o.stroke.index = -1;
            arrays_[size_t(o.array)].used_in_dsp = true;
        }
    }

    void apply(const event &e)
    {
        if (e.what == "restart") {
            build_chain();
        } else if (e.what == "bang") {
            // A redraw changes nothing.
        } else if (e.what == "set") {
            object &o = objects_.at(std::stoul(e.target));
            o.array = array_named(e.argument);
            arrays_[size_t(o.array)].used_in_dsp = true;
        } else if (e.what == "interp") {
            apply_flag(objects_.at(std::stoul(e.target)).interp, std::stod(e.argument));
        } else if (e.what == "overdub") {
            apply_flag(objects_.at(std::stoul(e.target)).overdub, std::stod(e.argument));
        } else if (e.what == "resize") {
            array &a = arrays_[size_t(array_named(e.target))];
            long size = std::stol(e.argument);
            if (size < 1)
                size = 1;  // the host never makes an array of no elements
            a.value.resize(size_t(size), sample(0));
            if (a.used_in_dsp)
                build_chain();
        }
    }

    // The model's array is what the engine must leave, bit for bit. No log
    // of the writes: it would cost more than the model itself.
    void run_object(object &o, long block)
    {
        array &a = arrays_[size_t(o.array)];
        const size_t offset = size_t(block % o.loop_blocks) * block_size_;
        quillo_reference::basic_write_log<sample> *const no_log = nullptr;
        quillo_reference::write_block(a.value, o.interp, o.overdub, o.stroke,
                                      o.values.data() + offset, o.positions.data() + offset,
                                      int(block_size_), no_log);
    }

    std::string folder_;
    long blocks_ = 0;
    size_t block_size_ = 0;
    std::vector<array> arrays_;
    std::vector<object> objects_;
    std::vector<event> events_;
    std::vector<long> checkpoints_;
    long wrong_ = 0, elements_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: soak_reference PLAN_FOLDER\n");
        return 2;
    }
    // Pd runs its DSP with flush-to-zero and denormals-are-zero set; so does the model.
    use_host_float_modes();
    if (precision_of(argv[1]) == 64) {
        soak_model<double> model(argv[1]);
        return model.run_and_compare();
    }
    soak_model<float> model(argv[1]);
    return model.run_and_compare();
}
