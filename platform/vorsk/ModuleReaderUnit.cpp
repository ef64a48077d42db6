/*
 * Drives a card reader module over a serial port by sending framed commands and turning each reply
 * into a result number. Opening tries candidate ports in turn until one answers the module status,
 * and keeps that port for the commands that follow. Verifying, reading and probing all go through
 * one exchange routine, which gives the port up when a write or read on it fails, so later
 * commands fail until the next open. A read checks the record first, then decodes the photo,
 * writes three files and hands the card over last.
 */
#include "ModuleReaderUnit.h"

#include <glob.h>

#include <algorithm>
#include <utility>

#include "PhotoDecoderUnit.h"
#include "PortraitUnit.h"
#include "SmallFileUnit.h"
#include "Vorsk.h"

namespace {

int32_t StatusFailure(const TModuleReply& reply) { return -reply.StatusValue(); }

}  // namespace

std::vector<std::string> DefaultPortPatterns() {
    return {"/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*"};
}

TModuleReader::TModuleReader(std::vector<std::string> portPatterns)
    : portPatterns_(std::move(portPatterns)) {}

TModuleReader::~TModuleReader() = default;

// A pattern that matches nothing adds nothing. Matches keep glob's sorted order within a pattern,
// so /dev/ttyS10 comes before /dev/ttyS2.
std::vector<std::string> TModuleReader::ScanPorts() const {
    std::vector<std::string> ports;
    for (const std::string& pattern : portPatterns_) {
        glob_t found{};
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
            for (std::size_t i = 0; i < found.gl_pathc; ++i) ports.emplace_back(found.gl_pathv[i]);
        ::globfree(&found);
    }
    return ports;
}

int32_t TModuleReader::Exchange(const TModuleCommand& command, int limitMs, TModuleReply* reply) {
    if (!port_) return VORSK_DEVICE_ERROR;
    // One deadline covers the write and every read, so a reply that trickles in cannot stretch the
    // limit.
    TDeadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // A late reply to an earlier command that timed out would otherwise be taken for the answer to
    // this one.
    port_->DiscardInput();
    if (!port_->Write(ModuleCommandFrame(command), deadline)) {
        port_.reset();
        return VORSK_DEVICE_ERROR;
    }
    TModuleReplyParser parser;
    std::string bytes;
    for (;;) {
        bytes.clear();
        TSerialPort::TReadStatus status = port_->Read(bytes, deadline);
        if (status == TSerialPort::TReadStatus::Failed) {
            port_.reset();  // pulled out: the next open looks for the reader again
            return VORSK_DEVICE_ERROR;
        }
        if (status == TSerialPort::TReadStatus::TimedOut) return VORSK_DEVICE_ERROR;
        TModuleReplyParser::TState state = parser.Feed(bytes);
        if (state == TModuleReplyParser::TState::BadChecksum) return VORSK_DEVICE_ERROR;
        if (state == TModuleReplyParser::TState::Complete) break;
    }
    // Handed over before the status check, because TryPort reports the status bytes of a failed
    // reply.
    if (reply != nullptr) *reply = parser.Reply();
    // Success depends on the command: find card expects 0x9F, so a reply of 00 00 90 to it gives
    // -144.
    if (parser.Reply().Sw3 != command.SuccessStatus) return StatusFailure(parser.Reply());
    return VORSK_SUCCESS;
}

bool TModuleReader::TryPort(const std::string& path, int baud, int limitMs, std::string& why) {
    port_ = TSerialPort::Open(path, baud, &why);
    if (!port_) return false;
    TModuleReply reply;
    int32_t result = Exchange(ModuleStatusCommand, limitMs, &reply);
    if (result == VORSK_SUCCESS) {
        // The result is ignored, but a write or read failure inside Exchange drops the port, hence
        // the check that follows.
        Exchange(SetRadioFrameCommand, SetRadioFrameCommand.ReplyLimitMs);
        if (port_) return true;
        why = "no answer after the module status";
        return false;
    }
    why = result == VORSK_DEVICE_ERROR ? "no module answer"
                                       : "module status " + std::to_string(reply.StatusValue());
    // After a timeout or a failure status the port is still open; it must not stay behind as the
    // reader's port.
    port_.reset();
    return false;
}

int32_t TModuleReader::Open(const TReaderSettings& settings) {
    // Releases the port's exclusive lock first; otherwise reopening the same port would fail
    // against our own handle.
    port_.reset();
    struct TCandidate {
        std::string Path;
        int LimitMs;
    };
    std::vector<TCandidate> candidates;
    if (!settings.Port.empty()) {
        candidates.push_back({settings.Port, ModuleStatusCommand.ReplyLimitMs});
    } else {
        if (!lastGood_.empty()) candidates.push_back({lastGood_, ModuleStatusCommand.ReplyLimitMs});
        for (std::string& path : ScanPorts())
            if (path != lastGood_) candidates.push_back({std::move(path), ModuleProbeLimitMs});
    }

    std::string asked;
    for (const TCandidate& candidate : candidates) {
        std::string why;
        if (TryPort(candidate.Path, settings.Baud, candidate.LimitMs, why)) {
            lastGood_ = candidate.Path;
            report_ = "reader module on " + candidate.Path;
            return VORSK_SUCCESS;
        }
        asked += (asked.empty() ? "" : ", ") + candidate.Path + " (" + why + ")";
    }
    // Only a failed search forgets the last good port; a failure of a named port leaves it for a
    // later search.
    if (settings.Port.empty()) lastGood_.clear();
    if (asked.empty()) {
        std::string patterns;
        for (const std::string& pattern : portPatterns_)
            patterns += (patterns.empty() ? "" : ", ") + pattern;
        report_ = "no serial port to ask (" + patterns + ")";
    } else {
        report_ = "no reader module answered: " + asked;
    }
    return VORSK_DEVICE_ERROR;
}

int32_t TModuleReader::Verify() {
    if (int32_t found = Exchange(FindCardCommand, FindCardCommand.ReplyLimitMs);
        found != VORSK_SUCCESS)
        return found;
    return Exchange(SelectCardCommand, SelectCardCommand.ReplyLimitMs);
}

int32_t TModuleReader::Read(const std::string& pathBase, const TReaderSettings& settings,
                            TCard& card) {
    TModuleReply reply;
    if (int32_t read = Exchange(ReadCardCommand, ReadCardCommand.ReplyLimitMs, &reply);
        read != VORSK_SUCCESS)
        return read;
    std::optional<TCardData> data = SplitCardData(reply.Data);
    if (!data) return VORSK_DEVICE_ERROR;
    // A record without the holder's name or number is no guest a hotel may register: what
    // another device on the port or a card read half-way gives.
    TCard read = CardFromTextRecord(data->Text);
    if (read.Name.empty() || read.IdNumber.empty()) return VORSK_DEVICE_ERROR;

    // The loaded decoder is kept between reads and replaced only when the path changes. A failed
    // load leaves none, so the next read tries again.
    if (settings.PhotoDecoder.empty())
        decoder_.reset();
    else if (!decoder_ || decoder_->Path() != settings.PhotoDecoder)
        decoder_ = TPhotoDecoder::Load(settings.PhotoDecoder);
    std::optional<std::string> picture;
    if (decoder_) picture = decoder_->Decode(data->Photo);

    // The first failed write skips the remaining files, and card keeps its old value.
    if (!ReplaceWholeFile(pathBase + ".txt", data->Text) ||
        !ReplaceWholeFile(pathBase + ".wlt", data->Photo) ||
        !ReplaceWholeFile(pathBase + ".bmp", picture ? *picture : PlaceholderPhoto()))
        return VORSK_PHOTO_OPEN_ERROR;
    card = std::move(read);
    return VORSK_SUCCESS;
}

void TModuleReader::Close() { port_.reset(); }
