// A stand-in for the two local engine servers the program downloads: it
// accepts their command lines (whisper.cpp: "--model F --port P"; the
// sherpa-onnx offline WebSocket server: "--port=P --tokens=T" with the
// SenseVoice, transducer or Moonshine model options), listens on 127.0.0.1
// and speaks both exchanges: the WebSocket audio payload answered with JSON
// and closed after "Done", and HTTP POST /inference with a multipart WAV.
// Speech is really recognised, by PocketSphinx with the JSGF grammar that the
// "model" file holds (the general language model mis-hears espeak-ng).
//
// Like the real servers it loads its model before it listens, so a port that
// answers means the engine is ready. Unknown or malformed options exit with
// status 2, a model that is not a grammar with status 3.
//
// Slow engines for the tests: ORVEL_STAND_IN_LOAD_MS adds that long to the
// model load; with ORVEL_STAND_IN_LISTEN_EARLY=1 the port is open during it
// and every connection is dropped unanswered until the model is loaded.
// A hung engine: while the file ORVEL_STAND_IN_MUTE_FILE names exists, the
// first engine to receive a whole recording removes it and from then on
// takes every recording and answers none (a fresh engine answers again).
//
// For timings: with ORVEL_STAND_IN_TIMES=FILE every answered exchange appends
// one line to FILE, the wall-clock microseconds since the epoch when the
// request's first byte arrived (the HTTP request's; on a WebSocket, which
// may be opened before the audio is ready, the audio frame's), when the
// request was complete and when the answer was written, tab-separated, then
// "ws" or "http".
#include <pocketsphinx.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "stand-in engine: %s\n", why.c_str());
    std::exit(2);
}

struct Options {
    std::uint16_t port = 0;
    std::string grammar;  // the model file that holds the grammar
};

std::uint16_t parse_port(const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > 65535) usage("bad port " + text);
    return static_cast<std::uint16_t>(v);
}

void require_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) usage("no such file " + path);
}

// whisper-server: exactly "--model F" and "--port P", in either order.
Options parse_whisper(const std::vector<std::string>& args) {
    if (args.size() != 4) usage("whisper form takes --model F --port P");
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if ((args[i] != "--model" && args[i] != "--port") || values.contains(args[i])) {
            usage("unexpected option " + args[i]);
        }
        values[args[i]] = args[i + 1];
    }
    if (!values.contains("--model") || !values.contains("--port")) usage("missing option");
    require_file(values["--model"]);
    return {parse_port(values["--port"]), values["--model"]};
}

// sherpa-onnx-offline-websocket-server: "--name=value" options only.
Options parse_sherpa(const std::vector<std::string>& args) {
    static const std::vector<std::string> known = {"port",
                                                   "tokens",
                                                   "sense-voice-model",
                                                   "sense-voice-use-itn",
                                                   "encoder",
                                                   "decoder",
                                                   "joiner",
                                                   "moonshine-preprocessor",
                                                   "moonshine-encoder",
                                                   "moonshine-uncached-decoder",
                                                   "moonshine-cached-decoder"};
    std::map<std::string, std::string> v;
    for (const auto& a : args) {
        const auto eq = a.find('=');
        if (!a.starts_with("--") || eq == std::string::npos) usage("malformed option " + a);
        std::string name = a.substr(2, eq - 2);
        if (std::find(known.begin(), known.end(), name) == known.end() || v.contains(name)) {
            usage("unexpected option " + a);
        }
        v[name] = a.substr(eq + 1);
    }
    if (!v.contains("port") || !v.contains("tokens")) usage("--port and --tokens are required");
    require_file(v["tokens"]);
    auto has_all = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (!v.contains(n)) return false;
        }
        for (const char* n : names) require_file(v[n]);
        return true;
    };
    std::string grammar;
    std::size_t expected = 2;
    if (v.contains("sense-voice-model")) {
        has_all({"sense-voice-model"});
        grammar = v["sense-voice-model"];
        expected = 3;
        if (v.contains("sense-voice-use-itn")) {
            if (v["sense-voice-use-itn"] != "1" && v["sense-voice-use-itn"] != "0") {
                usage("bad --sense-voice-use-itn");
            }
            ++expected;
        }
    } else if (has_all({"moonshine-preprocessor", "moonshine-encoder", "moonshine-uncached-decoder",
                        "moonshine-cached-decoder"})) {
        grammar = v["moonshine-encoder"];
        expected = 6;
    } else if (has_all({"encoder", "decoder", "joiner"})) {
        grammar = v["encoder"];
        expected = 5;
    } else {
        usage("no model options");
    }
    if (v.size() != expected) usage("options of two model kinds");
    return {parse_port(v["port"]), grammar};
}

class Recognizer {
public:
    // The model file is the grammar itself, or a model file's header (GGML,
    // ONNX) with the grammar after it.
    explicit Recognizer(const std::string& model) {
        std::ifstream in(model, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const auto at = bytes.find("#JSGF");
        if (at == std::string::npos) {
            std::fprintf(stderr, "stand-in engine: %s is not a model\n", model.c_str());
            std::exit(3);
        }
        std::string grammar = model;
        if (at > 0) {
            const char* tmp = std::getenv("TMPDIR");
            grammar = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvel-stand-in-grammar-XXXXXX";
            const int fd = ::mkstemp(grammar.data());
            if (fd < 0) usage("cannot write the grammar");
            const std::string text = bytes.substr(at);
            const bool written =
                ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            if (!written) usage("cannot write the grammar");
        }
        const char* env = std::getenv("ORVEL_POCKETSPHINX_MODEL");
        const std::string dir = env && *env ? env : "/usr/share/pocketsphinx/model/en-us";
        const std::string hmm = dir + "/en-us";
        const std::string dict = dir + "/cmudict-en-us.dict";
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                              "-jsgf", grammar.c_str(), "-logfn", "/dev/null", nullptr);
        if (!config_) usage("PocketSphinx refused its configuration");
        decoder_ = ps_init(config_);
        if (grammar != model) ::unlink(grammar.c_str());
        if (!decoder_) usage("PocketSphinx did not start");
    }

    // 16 kHz mono 16-bit samples to the best hypothesis ("" for none).
    std::string recognise(const std::vector<std::int16_t>& samples) {
        std::lock_guard lock(mutex_);
        ps_start_utt(decoder_);
        if (!samples.empty()) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(decoder_);
        int32 score = 0;
        const char* hyp = ps_get_hyp(decoder_, &score);
        return hyp ? hyp : "";
    }

private:
    std::mutex mutex_;
    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
};

std::int16_t to_s16(float x) {
    if (std::isnan(x)) return 0;
    const float v = std::round(std::fmax(-1.0f, std::fmin(1.0f, x)) * 32767.0f);
    return static_cast<std::int16_t>(v);
}

// Linear interpolation to 16 kHz, enough for a test peer.
std::vector<std::int16_t> to_16k(const std::vector<float>& in, std::uint32_t rate) {
    std::vector<std::int16_t> out;
    if (rate == 0 || in.empty()) return out;
    if (rate == 16000) {
        out.reserve(in.size());
        for (float x : in) out.push_back(to_s16(x));
        return out;
    }
    const double step = static_cast<double>(rate) / 16000.0;
    for (double pos = 0; pos + 1 < static_cast<double>(in.size()); pos += step) {
        const auto i = static_cast<std::size_t>(pos);
        const double f = pos - static_cast<double>(i);
        out.push_back(to_s16(static_cast<float>(in[i] * (1 - f) + in[i + 1] * f)));
    }
    return out;
}

std::uint32_t u32_at(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::uint16_t u16_at(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The WebSocket payload: rate, byte count, f32 samples.
std::vector<std::int16_t> samples_of_payload(std::string_view p) {
    const std::uint32_t rate = u32_at(p, 0);
    const std::uint32_t bytes = u32_at(p, 4);
    std::vector<float> f(bytes / 4);
    std::memcpy(f.data(), p.data() + 8, f.size() * 4);
    return to_16k(f, rate);
}

// A PCM WAV: 16-bit mono at any rate. Empty optional when it is not one.
std::optional<std::vector<std::int16_t>> samples_of_wav(std::string_view w) {
    if (w.size() < 12 || w.substr(0, 4) != "RIFF" || w.substr(8, 4) != "WAVE") return std::nullopt;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0, bits = 0, format = 0;
    std::size_t at = 12;
    while (at + 8 <= w.size()) {
        const std::string_view id = w.substr(at, 4);
        const std::uint32_t size = u32_at(w, at + 4);
        const std::size_t body = at + 8;
        if (body + size > w.size()) return std::nullopt;
        if (id == "fmt " && size >= 16) {
            format = u16_at(w, body);
            channels = u16_at(w, body + 2);
            rate = u32_at(w, body + 4);
            bits = u16_at(w, body + 14);
        } else if (id == "data") {
            if (format != 1 || channels != 1 || bits != 16) return std::nullopt;
            std::vector<float> f(size / 2);
            for (std::size_t i = 0; i < f.size(); ++i) {
                f[i] = static_cast<std::int16_t>(u16_at(w, body + 2 * i)) / 32768.0f;
            }
            return to_16k(f, rate);
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::int64_t wall_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The instants of one exchange, for ORVEL_STAND_IN_TIMES.
struct ExchangeTimes {
    std::int64_t first_byte = 0;
    std::int64_t request_complete = 0;
    std::int64_t answered = 0;
};

void note_times(const ExchangeTimes& t, const char* kind) {
    const char* path = std::getenv("ORVEL_STAND_IN_TIMES");
    if (!path || !*path) return;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%lld\t%lld\t%lld\t%s\n", static_cast<long long>(t.first_byte),
                     static_cast<long long>(t.request_complete), static_cast<long long>(t.answered),
                     kind);
        std::fclose(f);
    }
}

struct Part {
    std::string name;
    std::string data;
};

// The fields of a multipart/form-data body.
std::vector<Part> parse_multipart(std::string_view content_type, std::string_view body) {
    std::vector<Part> parts;
    const auto b = content_type.find("boundary=");
    if (b == std::string_view::npos) return parts;
    std::string boundary(content_type.substr(b + 9));
    if (auto semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
    if (boundary.size() >= 2 && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    const std::string delim = "--" + boundary;
    std::size_t pos = body.find(delim);
    while (pos != std::string_view::npos) {
        pos += delim.size();
        if (body.substr(pos, 2) == "--") break;
        pos += 2;  // CRLF
        const auto head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos) break;
        const std::string_view head = body.substr(pos, head_end - pos);
        const auto next = body.find("\r\n" + delim, head_end + 4);
        if (next == std::string_view::npos) break;
        Part part;
        if (auto n = head.find("name=\""); n != std::string_view::npos) {
            const auto close = head.find('"', n + 6);
            part.name = std::string(head.substr(n + 6, close - n - 6));
        }
        part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
        parts.push_back(std::move(part));
        pos = next + 2;
    }
    return parts;
}

std::atomic<bool> g_mute{false};

// Whether this engine has gone quiet: it does at the first recording that
// finds the mute file, which it takes for itself.
bool muted_now() {
    if (g_mute.load()) return true;
    const char* file = std::getenv("ORVEL_STAND_IN_MUTE_FILE");
    if (!file || !*file) return false;
    std::error_code ec;
    if (std::filesystem::remove(file, ec)) g_mute.store(true);
    return g_mute.load();
}

// Reads whatever comes and never answers, until the client goes.
template <class Stream>
void swallow(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        beast::get_lowest_layer(stream).expires_never();
        stream.read(buffer);
    }
}

void serve_websocket(websocket::stream<beast::tcp_stream>& ws, Recognizer& recognizer,
                     ExchangeTimes times) {
    // The audio is read straight into the payload, whatever messages carry
    // it, once the head has told its size: a two-minute take is some 750
    // messages, and a copy of each made this engine slower than the program
    // that sends them.
    std::string payload(8, '\0');
    std::size_t got = 0;
    bool answered = false;
    beast::flat_buffer buffer;
    while (true) {
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(60));
        if (answered) {
            buffer.clear();
            ws.read(buffer);
            const std::string_view data(static_cast<const char*>(buffer.data().data()),
                                        buffer.size());
            if (ws.got_text() && data == "Done") {
                ws.close(websocket::close_code::normal);
                return;
            }
            continue;
        }
        if (got == 0) {
            // The handshake read nothing past the upgrade request (the client
            // waits for the answer), so the next bytes start the audio.
            beast::get_lowest_layer(ws).socket().wait(tcp::socket::wait_read);
            times.first_byte = wall_us();
        }
        const std::size_t n =
            ws.read_some(asio::buffer(payload.data() + got, payload.size() - got));
        if (ws.got_text()) {
            // Not audio: a "Done" before any answer ends the exchange.
            const std::string_view data(payload.data() + got, n);
            if (data == "Done" && ws.is_message_done()) {
                ws.close(websocket::close_code::normal);
                return;
            }
            continue;
        }
        got += n;
        if (got == 8 && payload.size() == 8)
            payload.resize(8 + static_cast<std::size_t>(u32_at(payload, 4)));
        if (got < payload.size()) continue;
        if (muted_now()) swallow(ws);
        times.request_complete = wall_us();
        nlohmann::json reply;
        reply["lang"] = "";
        reply["text"] = recognizer.recognise(samples_of_payload(payload));
        reply["timestamps"] = nlohmann::json::array();
        reply["tokens"] = nlohmann::json::array();
        ws.text(true);
        ws.write(asio::buffer(reply.dump()));
        times.answered = wall_us();
        note_times(times, "ws");
        answered = true;
    }
}

http::response<http::string_body> answer_http(const http::request<http::string_body>& req,
                                              Recognizer& recognizer) {
    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(false);
    res.set(http::field::content_type, "application/json");
    if (req.target() != "/inference") {
        res.result(http::status::not_found);
        res.body() = R"({"error":"not found"})";
    } else if (req.method() != http::verb::post) {
        res.result(http::status::method_not_allowed);
        res.body() = R"({"error":"POST only"})";
    } else {
        std::optional<std::vector<std::int16_t>> samples;
        std::string format;
        for (auto& part : parse_multipart(req[http::field::content_type], req.body())) {
            if (part.name == "file") samples = samples_of_wav(part.data);
            if (part.name == "response_format") format = part.data;
        }
        res.result(http::status::ok);
        if (!samples) {
            res.body() = R"({"error":"failed to read WAV file"})";
        } else {
            nlohmann::json reply;
            // whisper.cpp's server writes its text with a leading space and a
            // trailing line feed.
            reply["text"] = " " + recognizer.recognise(*samples) + "\n";
            if (format != "json") reply["response_format"] = format;
            res.body() = reply.dump();
        }
    }
    res.prepare_payload();
    return res;
}

void serve_connection(tcp::socket socket, Recognizer& recognizer) {
    try {
        ExchangeTimes times;
        socket.wait(tcp::socket::wait_read);
        times.first_byte = wall_us();
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(std::chrono::seconds(60));
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(256 * 1024 * 1024);
        http::read(stream, buffer, parser);
        auto req = parser.release();
        if (websocket::is_upgrade(req)) {
            websocket::stream<beast::tcp_stream> ws(std::move(stream));
            ws.read_message_max(256 * 1024 * 1024);
            ws.accept(req);
            serve_websocket(ws, recognizer, times);
            return;
        }
        if (muted_now()) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        times.request_complete = wall_us();
        auto res = answer_http(req, recognizer);
        http::write(stream, res);
        times.answered = wall_us();
        if (req.target() == "/inference") note_times(times, "http");
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    } catch (const std::exception&) {
        // A client that went away (the readiness probe, a dropped exchange).
    }
}

std::chrono::milliseconds extra_load_time() {
    const char* text = std::getenv("ORVEL_STAND_IN_LOAD_MS");
    if (!text || !*text) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::strtol(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool whisper = std::find(args.begin(), args.end(), "--model") != args.end();
    const Options options = whisper ? parse_whisper(args) : parse_sherpa(args);
    Recognizer recognizer(options.grammar);
    const auto load = extra_load_time();
    const char* early_text = std::getenv("ORVEL_STAND_IN_LISTEN_EARLY");
    const bool listen_early = early_text && std::string_view(early_text) == "1";
    if (!listen_early) std::this_thread::sleep_for(load);

    asio::io_context io;
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    beast::error_code ec;
    acceptor.bind(endpoint, ec);
    if (ec) {
        std::fprintf(stderr, "stand-in engine: cannot listen on %u: %s\n", options.port,
                     ec.message().c_str());
        return 4;
    }
    acceptor.listen();
    std::fprintf(stderr, "stand-in engine: listening on 127.0.0.1:%u\n", options.port);
    const auto ready_at = std::chrono::steady_clock::now() + (listen_early ? load : load.zero());
    while (true) {
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) continue;
        if (std::chrono::steady_clock::now() < ready_at) {
            socket.close(ec);  // still loading
            continue;
        }
        std::thread(serve_connection, std::move(socket), std::ref(recognizer)).detach();
    }
}
