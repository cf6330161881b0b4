#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tarnwick::testing {

inline const char* step_name(FileStep step) {
    switch (step) {
    case FileStep::Create:
        return "Create";
    case FileStep::Write:
        return "Write";
    case FileStep::Sync:
        return "Sync";
    case FileStep::Rename:
        return "Rename";
    }
    return "?";
}

// While it lives, the atomic writer's steps for `target` are recorded, and in every write of it
// the step numbered `fail_at` (counting from 0 at its Create, in the order the writer asks)
// fails with `errnum`, so a retry meets the same fault. Without `fail_at` nothing fails, which
// gives the steps a writer takes.
class StepFault {
public:
    static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

    explicit StepFault(std::string target, std::size_t fail_at = kNever, int errnum = ENOSPC)
        : target_(std::move(target)), fail_at_(fail_at), errnum_(errnum) {
        set_file_fault_hook([this](FileStep step, const std::string& path) {
            if (path != target_) {
                return 0;
            }
            steps_.push_back(step);
            index_ = step == FileStep::Create ? 0 : index_ + 1;
            return index_ == fail_at_ ? errnum_ : 0;
        });
    }
    ~StepFault() { set_file_fault_hook(nullptr); }
    StepFault(const StepFault&) = delete;
    StepFault& operator=(const StepFault&) = delete;

    const std::vector<FileStep>& steps() const { return steps_; }

private:
    std::string target_;
    std::size_t fail_at_;
    int errnum_;
    std::size_t index_ = 0;
    std::vector<FileStep> steps_;
};

// The steps `write` takes for `target` when nothing fails.
inline std::vector<FileStep> steps_of(const std::string& target,
                                      const std::function<void()>& write) {
    StepFault record(target);
    write();
    return record.steps();
}

inline std::string describe(const std::vector<FileStep>& steps, std::size_t index) {
    return "step " + std::to_string(index) + " (" + step_name(steps[index]) + ")";
}

} // namespace tarnwick::testing
