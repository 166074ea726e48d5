#include "run_collection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/sha256.h"
#include "run_tool.h"
#include "scratch_folder.h"

#ifndef IMGSIEVE_COLLECTION_BINARY
#error "IMGSIEVE_COLLECTION_BINARY must name the program under test"
#endif

namespace fs = std::filesystem;

std::vector<std::string> collection_command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{IMGSIEVE_COLLECTION_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

run_result run_collection(const fs::path &folder, const std::vector<std::string> &args, run_options options)
{
    if (options.seconds == 20)
        options.seconds = 120;
    return run_program(folder, collection_command(args), options);
}

void start_collection(background_run &run, const fs::path &folder, const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &env)
{
    std::vector<std::string> words = collection_command(args);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    run.pid = fork();
    if (run.pid < 0)
        throw std::runtime_error("fork failed");
    if (run.pid == 0) {
        close(fds[0]);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // As a shell starts a job in the background with job control.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(number, SIG_DFL);
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    run.out_fd = fds[0];
}

int background_run::wait(int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char chunk[4096];
    bool late = false;
    while (out_fd >= 0) {
        int left = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count()));
        pollfd ready{out_fd, POLLIN, 0};
        int polled = poll(&ready, 1, left);
        if (polled == 0) {
            late = true;
            break;
        }
        if (polled < 0)
            continue;
        ssize_t got = read(out_fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    if (out_fd >= 0)
        close(out_fd);
    out_fd = -1;
    if (late)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (late)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

background_run::~background_run()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out_fd >= 0)
        close(out_fd);
}

std::vector<std::string> sorted(std::vector<std::string> all)
{
    std::sort(all.begin(), all.end());
    return all;
}

void save(const std::filesystem::path &path, const d64_image &disk)
{
    std::filesystem::create_directories(path.parent_path());
    disk.save(path);
}

d64_image disk_with_files(const std::string &name, int files, std::uint8_t seed)
{
    d64_image disk;
    disk.format(name, "01");
    disk.link_whole_directory();
    std::vector<ts> blocks = blocks_for_files();
    for (int i = 0; i < files; ++i) {
        ts dir{18, 1 + i / 8};
        ts at = blocks[static_cast<std::size_t>(i)];
        disk.write_chain({at}, bytes(40 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(seed + i)));
        disk.set_entry(dir, i % 8, 0x82, at, petscii("file " + std::to_string(i)), 1);
    }
    return disk;
}

std::string sha256_hex(const std::string &content)
{
    sha256_digest digest;
    sha256_of({reinterpret_cast<const unsigned char *>(content.data()), content.size()}, digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string beside_folder(const std::string &prefix, const std::string &leaf)
{
    return prefix + sha256_hex(leaf).substr(0, 32);
}

std::string manifest_line(const std::string &path, const std::string &sha, const std::string &folder,
                          const std::string &outcome, const std::string &mode)
{
    return path + "\t" + sha + "\t" + folder + "\t" + outcome + "\t" + mode + "\t1";
}

std::vector<std::string> sorted_lines(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> manifest_of(const fs::path &dest)
{
    std::vector<std::string> lines = sorted_lines(dest / "MANIFEST.tsv");
    for (std::string &line : lines) {
        std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos)
            continue;
        std::string file = line.substr(tab + 1);
        bool of_its_form = file == "-";
        if (!of_its_form) {
            int dots = 0;
            bool digits = !file.empty();
            for (char c : file) {
                dots += c == '.';
                digits = digits && ((c >= '0' && c <= '9') || c == '.');
            }
            of_its_form = digits && dots == 5;
        }
        if (of_its_form)
            line.resize(tab);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string sums_check(const fs::path &dest)
{
    run_result check = run_program(dest, {"sha256sum", "--quiet", "--strict", "-c", "SHA256SUMS"},
                                   {.output = capture::out_and_errors});
    if (check.status != 0)
        return "SHA256SUMS does not verify: " + check.out;
    std::multiset<std::string> named;
    std::ifstream in(dest / "SHA256SUMS", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        bool escaped = !line.empty() && line[0] == '\\';
        std::string path = line.substr(escaped ? 67 : 66);
        if (escaped) {
            std::string plain;
            for (std::size_t i = 0; i < path.size(); ++i) {
                if (path[i] == '\\' && i + 1 < path.size()) {
                    char next = path[++i];
                    plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
                } else {
                    plain += path[i];
                }
            }
            path = plain;
        }
        named.insert(path);
    }
    std::multiset<std::string> files;
    for (auto item = fs::recursive_directory_iterator(dest); item != fs::recursive_directory_iterator(); ++item) {
        std::string name = item->path().filename().string();
        if (item->is_directory() && name.rfind(".imgsieve-", 0) == 0) {
            item.disable_recursion_pending();
            continue;
        }
        if (item.depth() == 0 && (name == "MANIFEST.tsv" || name == "SHA256SUMS" || name == "LISTINGS")) {
            if (item->is_directory())
                item.disable_recursion_pending();
            continue;
        }
        if (item->is_regular_file())
            files.insert("./" + item->path().lexically_relative(dest).string());
    }
    if (named != files) {
        std::string why = "SHA256SUMS names other files than are there:";
        for (const std::string &n : named)
            why += " [" + n + "]";
        why += " vs";
        for (const std::string &f : files)
            why += " [" + f + "]";
        return why;
    }
    return "";
}


std::string tree_differences(const fs::path &a, const fs::path &b)
{
    std::vector<std::string> one = tree(a), two = tree(b);
    if (one != two) {
        std::string why = "the trees differ:";
        for (const std::string &n : one)
            why += " [" + n + "]";
        why += " vs";
        for (const std::string &n : two)
            why += " [" + n + "]";
        return why;
    }
    for (const std::string &name : one)
        if (name.back() != '/' && read_file(a / name) != read_file(b / name))
            return name + " differs";
    return "";
}

fs::path extracted_alone(const fs::path &work, const fs::path &image, const std::string &mode)
{
    static int count = 0;
    fs::path alone = work / ("alone." + std::to_string(++count));
    fs::create_directories(alone);
    std::vector<std::string> args{image.string()};
    if (!mode.empty())
        args.push_back(mode);
    run_tool(alone, args);
    return alone;
}
