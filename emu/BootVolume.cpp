// The boot volume: the board producer's file and the module's file as built,
// laid out by the volume builder, each image rebased for the address it
// executes at in place.
#include "emu/BootVolume.h"

#include <cstring>
#include <stdexcept>

#include "common/LittleEndian.h"
#include "emu/pei/BoardInputs.h"
#include "image/Ffs.h"
#include "sim/Foundation.h"

namespace emu {
namespace {

// {3A9C4E15-7B2D-4F60-8E1A-5C6D7B8E9F01}: the board producer's file name.
const img::FfsGuid ProducerFileGuid =
    img::MakeGuid(0x3A9C4E15, 0x7B2D, 0x4F60, {0x8E, 0x1A, 0x5C, 0x6D, 0x7B, 0x8E, 0x9F, 0x01});

using common::Get24;

// The sum wraps modulo 256, as firmware file checksums need: 0xF0 + 0x20 gives 0x10.
uint8_t Sum(const uint8_t *p, size_t n) {
  uint8_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    total = static_cast<uint8_t>(total + p[i]);
  }
  return total;
}

// Returns a reference into `files`, so the vector must outlive it and stay unchanged. If two files
// share a name, the first one is returned.
const img::VolumeFile &FileNamed(const std::vector<img::VolumeFile> &files,
                                 const img::FfsGuid &name, const std::string &what) {
  for (const img::VolumeFile &f : files) {
    if (f.name == name) {
      return f;
    }
  }
  throw std::runtime_error(what + ": not in the volume built from it");
}

// Gives the first section of the type, or null when there is none. The pointer is into
// file.sections and lives no longer than that.
const img::VolumeSection *SectionOf(const img::VolumeFile &file, uint8_t type) {
  for (const img::VolumeSection &s : file.sections) {
    if (s.type == type) {
      return &s;
    }
  }
  return nullptr;
}

// Rebases the image of `file` for where it lies in the volume at `base`.
// The file checksum moves by what the rebase changed, so a file that came
// with a wrong one keeps it wrong: the core, not the bench, judges it.
PlacedImage Place(std::vector<uint8_t> &fv, const img::VolumeFile &file, uint32_t base,
                  const std::string &what) {
  // A TE section is preferred, and PE32 is looked for only when there is none.
  const img::VolumeSection *s = SectionOf(file, img::SectionTe);
  if (s == nullptr) {
    s = SectionOf(file, img::SectionPe32);
  }
  if (s == nullptr) {
    throw std::runtime_error(what + ": no PE32 or TE section");
  }
  // Section offsets count from the start of the volume, not of the file, so `at` indexes `fv`
  // directly and base + at is the guest address of the image data.
  const size_t at = s->offset + s->headerSize;
  const size_t size = s->size - s->headerSize;
  // The work is done on a copy, so the volume keeps its old bytes if rebasing or parsing fails.
  std::vector<uint8_t> image(fv.begin() + static_cast<long>(at),
                             fv.begin() + static_cast<long>(at + size));
  // Taken before the rebase, because the checksum is later moved by the difference of the two
  // sums.
  const uint8_t before = Sum(image.data(), image.size());
  std::string error;
  PlacedImage placed;
  if (!img::RebaseInPlace(&image, base + static_cast<uint32_t>(at), &error) ||
      !img::ParseImage(image, &placed.image, &error)) {
    throw std::runtime_error(what + ": " + error);
  }
  std::copy(image.begin(), image.end(), fv.begin() + static_cast<long>(at));
  // The file's data is covered by a checksum only when this attribute is set; otherwise the byte
  // is left alone.
  if ((file.attributes & img::FfsAttribChecksum) != 0) {
    // Byte 17 of the file header holds the checksum of the file's data.
    uint8_t &checksum = fv[file.offset + 17];
    // If the image sum goes from 0x10 to 0x30, the checksum drops by 0x20 and the total modulo 256
    // stays what it was.
    checksum = static_cast<uint8_t>(checksum - (Sum(image.data(), image.size()) - before));
  }
  // The address of RVA 0 need not be where the image data starts, so it is worked out from the
  // parsed image.
  placed.base = static_cast<uint32_t>(img::InPlaceBase(placed.image, base + at));
  return placed;
}

}  // namespace

std::string InexpressibleUnderRealCore(const sim::Board &board) {
  const sim::Faults &f = board.faults;
  const sim::HobListShape &shape = board.hobShape;
  // A default-built shape is the reference, so the test for the PHIT follows the defaults if they
  // change.
  const sim::HobListShape plain;
  const std::pair<bool, const char *> checks[] = {
      {!f.failCreateHob.empty(), "faults.fail_create_hob"},
      {f.failInstallPpi, "faults.fail_install_ppi"},
      {f.failGetHobList, "faults.fail_get_hob_list"},
      {board.fileHandle != 0, "file_handle"},
      {shape.phitType != plain.phitType || shape.phitLength != plain.phitLength ||
           !shape.leading.empty() || !shape.trailing.empty() || shape.endSkew != 0 ||
           shape.endFromPhit || shape.endRunsOn,
       "hob_list"},
  };
  std::string found;
  // Names are joined in table order, for example "faults.fail_install_ppi, file_handle".
  for (const auto &[set, key] : checks) {
    if (set) {
      found += (found.empty() ? "" : ", ") + std::string(key);
    }
  }
  return found;
}

std::vector<uint8_t> BoardInputBytes(const sim::Board &board) {
  const std::string inexpressible = InexpressibleUnderRealCore(board);
  if (!inexpressible.empty()) {
    throw std::invalid_argument("board '" + board.name + "': the real PEI core cannot be given " +
                                inexpressible +
                                " (faults of the simulated foundation's own services, a HOB "
                                "list the core does not build, or a file handle: the core hands "
                                "the module its own)");
  }
  // Room for the header is reserved first, so every offset stored in it counts from the start of
  // the whole block.
  std::vector<uint8_t> out(sizeof(sip_bench::BoardInputs), 0);
  sip_bench::BoardInputs in{};
  in.signature = sip_bench::BoardInputsSignature;
  // Whether an interface is installed and whether it has data are separate flags, so a board can
  // offer the interface with no record or variable behind it.
  in.flags = (board.faults.platformConfigAbsent ? 0 : sip_bench::InstallPlatformConfig) |
             (board.platformConfig ? sip_bench::PlatformConfigRecord : 0) |
             (board.faults.variablePpiAbsent ? 0 : sip_bench::InstallVariablePpi) |
             (board.productVariable ? sip_bench::VariablePresent : 0) |
             (board.faults.failGetVariable ? sip_bench::VariableReadFails : 0);
  // Pads to a multiple of 4 before adding, so 45 bytes grow to 48 and 48 stay 48. The returned
  // offset is that of the data, after the padding.
  auto append = [&](const std::vector<uint8_t> &bytes) {
    out.resize((out.size() + 3) & ~size_t{3}, 0);
    const size_t at = out.size();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return static_cast<uint32_t>(at);
  };
  const std::vector<uint8_t> record = sim::PlatformConfigRecord(board);
  in.configOffset = append(record);
  in.configSize = static_cast<uint32_t>(record.size());
  // A missing variable is stored with size 0, just like an empty one; only the VariablePresent
  // flag tells them apart.
  const std::vector<uint8_t> variable = board.productVariable.value_or(std::vector<uint8_t>{});
  in.variableOffset = append(variable);
  in.variableSize = static_cast<uint32_t>(variable.size());
  in.reservationCount = static_cast<uint32_t>(board.smram.size());
  // Uses the same rounding as append, so it is already the offset of the first length word the
  // loop writes. With no reservations nothing is written there, and the count of 0 says so.
  in.reservationOffset = static_cast<uint32_t>((out.size() + 3) & ~size_t{3});
  for (const sim::SmramReservation &r : board.smram) {
    const std::vector<uint8_t> data = sim::SmramReservationData(r);
    const uint32_t length = static_cast<uint32_t>(data.size());
    // Each reservation is a 32-bit little-endian length followed directly by its data; a length of
    // 0x1234 is stored as 34 12 00 00. The data goes in without append, but the next length word
    // is aligned again.
    append(std::vector<uint8_t>{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length >> 16),
                                static_cast<uint8_t>(length >> 24)});
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() + 24 > 0xFFFF) {
      throw std::invalid_argument("board '" + board.name + "': an SMRAM reservation of " +
                                  std::to_string(r.regions.size()) +
                                  " regions does not fit in one HOB");
    }
  }
  // Must come before the final resize, which would otherwise cut off oversized inputs without an
  // error.
  if (out.size() > sip_bench::BoardInputsCapacity) {
    throw std::invalid_argument("board '" + board.name + "': its inputs take " +
                                std::to_string(out.size()) + " bytes, more than the " +
                                std::to_string(sip_bench::BoardInputsCapacity) +
                                " the board producer carries");
  }
  // The header is copied last because its offsets and sizes are known only once everything has
  // been appended.
  std::memcpy(out.data(), &in, sizeof in);
  out.resize(sip_bench::BoardInputsCapacity, 0);
  return out;
}

void WriteBoardInputs(const BootVolume &volume, const std::vector<uint8_t> &inputs, uint8_t *to) {
  std::memcpy(to + volume.inputsOffset, inputs.data(), inputs.size());
  // Sealed after the copy, since the checksum has to cover the new inputs.
  img::SealFfsFile(to + volume.producerFile);
}

BootVolume BuildBootVolume(const std::vector<uint8_t> &producerPe32,
                           const std::vector<uint8_t> &moduleFfs, const std::string &moduleName,
                           uint32_t base) {
  std::vector<uint8_t> te;
  std::string error;
  if (!img::MakeTe(producerPe32, &te, &error)) {
    throw std::runtime_error("board producer: " + error);
  }
  // The length test comes first, so the header bytes read here and in the next check are known to
  // exist. The size field is the 24-bit value at byte 20.
  if (moduleFfs.size() < img::FfsFileHeaderSize || Get24(&moduleFfs[20]) != moduleFfs.size()) {
    throw std::runtime_error(moduleName + ": not a firmware file (its size field is not its size)");
  }
  // The header checksum is defined with the file checksum (byte 17) and the state (byte 23)
  // counted as zero. The full header must therefore sum to just those two: with 0xAA and 0xF8 it
  // has to give 0xA2.
  if (Sum(moduleFfs.data(), img::FfsFileHeaderSize) !=
      static_cast<uint8_t>(moduleFfs[17] + moduleFfs[23])) {
    throw std::runtime_error(moduleName + ": its header checksum does not sum to zero");
  }
  // The producer finds its inputs as its first RAW section.
  const std::vector<uint8_t> producer = img::MakeFfsFile(
      ProducerFileGuid, img::FileTypePeim,
      {img::MakeSection(img::SectionTe, te),
       img::MakeSection(img::SectionRaw, std::vector<uint8_t>(sip_bench::BoardInputsCapacity, 0)),
       img::MakeSection(img::SectionUserInterface, img::Utf16("BoardProducer"))});
  BootVolume v;
  v.base = base;
  std::vector<img::VolumeFile> files;
  // The finished volume is read back so that file and section offsets come from the actual layout
  // instead of being predicted.
  if (!img::MakeFirmwareVolume({producer, moduleFfs}, img::VolumeOptions{}, &v.bytes, &error) ||
      !img::ReadVolume(v.bytes, &files, &error)) {
    throw std::runtime_error(moduleName + ": " + error);
  }
  img::FfsGuid moduleName16{};
  // A firmware file begins with its 16-byte name, which is how the module is found again in the
  // volume.
  std::copy(moduleFfs.begin(), moduleFfs.begin() + 16, moduleName16.begin());
  const img::VolumeFile &p = FileNamed(files, ProducerFileGuid, "board producer");
  const img::VolumeFile &m = FileNamed(files, moduleName16, moduleName);
  // Not null, because the producer file was built above with a RAW section.
  const img::VolumeSection *raw = SectionOf(p, img::SectionRaw);
  v.producerFile = p.offset;
  v.inputsOffset = raw->offset + raw->headerSize;
  // Placing an image overwrites bytes without moving any, so the offsets taken before stay valid
  // for both images.
  v.producer = Place(v.bytes, p, base, "board producer");
  v.module = Place(v.bytes, m, base, moduleName);
  return v;
}

}  // namespace emu
