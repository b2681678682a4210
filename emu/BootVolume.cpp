#include "BootVolume.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "BoardInputs.h"
#include "Ffs.h"
#include "Foundation.h"
#include "PeiCore.h"

namespace emu {
namespace {

constexpr uint8_t SectionRaw = 0x19;
constexpr uint8_t FileAttributeChecksum = 0x40;
constexpr uint32_t TeImageBaseOffset = 16;
constexpr uint32_t PeImageBaseOffset = 0x34;  // from the PE signature

// {3A9C4E15-7B2D-4F60-8E1A-5C6D7B8E9F01}: the board producer's file name.
const img::FfsGuid ProducerFileGuid =
    img::MakeGuid(0x3A9C4E15, 0x7B2D, 0x4F60, {0x8E, 0x1A, 0x5C, 0x6D, 0x7B, 0x8E, 0x9F, 0x01});

uint32_t Get24(const uint8_t *p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
}

struct Found {
  size_t file = 0;   // offset of the file in the volume
  size_t image = 0;  // offset of the image section's data
  size_t imageSize = 0;
  size_t raw = 0;  // offset of the first RAW section's data, 0 when none
};

// The image (and RAW) section of the file at `at` in the volume.
Found Sections(const std::vector<uint8_t> &fv, size_t at, const std::string &name) {
  Found found;
  found.file = at;
  const size_t end = at + Get24(&fv[at + 20]);
  for (size_t s = at + img::FfsFileHeaderSize; s + 4 <= end; s = (s + 3) & ~size_t{3}) {
    const uint32_t size = Get24(&fv[s]);
    if (size < 4 || s + size > end) {
      throw std::runtime_error(name + ": damaged section at file offset " + std::to_string(s - at));
    }
    const uint8_t type = fv[s + 3];
    if ((type == img::SectionTe || type == img::SectionPe32) && found.image == 0) {
      found.image = s + 4;
      found.imageSize = size - 4;
    } else if (type == SectionRaw && found.raw == 0) {
      found.raw = s + 4;
    }
    s += size;
  }
  if (found.image == 0) {
    throw std::runtime_error(name + ": no PE32 or TE section");
  }
  return found;
}

// Where the volume builder put the file of `file`'s name (files stand 8-byte
// aligned after the header, pad files among them).
size_t FileNamed(const std::vector<uint8_t> &fv, const std::vector<uint8_t> &file) {
  for (size_t at = img::FvHeaderSize; at + img::FfsFileHeaderSize <= fv.size();
       at = (at + Get24(&fv[at + 20]) + 7) & ~size_t{7}) {
    if (std::equal(file.begin(), file.begin() + 16, fv.begin() + static_cast<long>(at))) {
      return at;
    }
    if (Get24(&fv[at + 20]) < img::FfsFileHeaderSize) {
      break;
    }
  }
  throw std::logic_error("the volume builder did not place a file it was given");
}

void FixDataChecksum(uint8_t *file) {
  if ((file[19] & FileAttributeChecksum) == 0) {
    return;
  }
  const size_t size = Get24(file + 20);
  uint8_t sum = 0;
  for (size_t i = img::FfsFileHeaderSize; i < size; ++i) {
    sum = static_cast<uint8_t>(sum + file[i]);
  }
  file[17] = static_cast<uint8_t>(0x100 - sum);
}

PlacedImage Place(std::vector<uint8_t> &fv, const Found &f, uint32_t base,
                  const std::string &name) {
  PlacedImage placed;
  std::string error;
  const std::vector<uint8_t> bytes(fv.begin() + static_cast<long>(f.image),
                                   fv.begin() + static_cast<long>(f.image + f.imageSize));
  if (!img::ParseImage(bytes, &placed.image, &error)) {
    throw std::runtime_error(name + ": " + error);
  }
  const uint32_t at = base + static_cast<uint32_t>(f.image);
  // RVA r lies at TE offset r + 40 - StrippedSize; a PE32 whose sections sit
  // at their RVAs in the file runs in place from its first byte.
  placed.base = placed.image.format == img::Format::Te
                    ? at + img::TeHeaderSize - placed.image.strippedSize
                    : at;
  auto sum = [&] {
    uint8_t total = 0;
    for (size_t i = 0; i < f.imageSize; ++i) {
      total = static_cast<uint8_t>(total + fv[f.image + i]);
    }
    return total;
  };
  const uint8_t before = sum();
  if (!RebaseImage(&fv[f.image], f.imageSize, placed.base, &error)) {
    throw std::runtime_error(name + ": " + error);
  }
  // A file checksum over the data moves with what the rebase changed, so a
  // file that came with a wrong one keeps it wrong.
  if ((fv[f.file + 19] & FileAttributeChecksum) != 0) {
    fv[f.file + 17] = static_cast<uint8_t>(fv[f.file + 17] - (sum() - before));
  }
  return placed;
}

}  // namespace

bool RebaseImage(uint8_t *data, size_t size, uint32_t base, std::string *error) {
  const std::vector<uint8_t> bytes(data, data + size);
  img::Image image;
  if (!img::ParseImage(bytes, &image, error)) {
    return false;
  }
  const uint32_t delta = base - static_cast<uint32_t>(image.imageBase);
  for (const img::Relocation &r : image.relocations) {
    uint32_t offset = 0;
    if (r.type != img::RelocHighLow) {
      *error = "relocation of type " + std::to_string(r.type) + " cannot be applied";
      return false;
    }
    if (!image.fileOffset(r.rva, &offset) || offset + 4 > size) {
      *error = "relocation at RVA " + std::to_string(r.rva) + " lies outside the file";
      return false;
    }
    uint32_t v = 0;
    std::memcpy(&v, data + offset, 4);
    v += delta;
    std::memcpy(data + offset, &v, 4);
  }
  if (image.format == img::Format::Te) {
    const uint64_t newBase = base;
    std::memcpy(data + TeImageBaseOffset, &newBase, 8);
  } else {
    uint32_t peOffset = 0;
    std::memcpy(&peOffset, data + 0x3C, 4);
    std::memcpy(data + peOffset + PeImageBaseOffset, &base, 4);
  }
  return true;
}

std::string InexpressibleUnderRealCore(const sim::Board &board) {
  const sim::Faults &f = board.faults;
  const sim::HobListShape &shape = board.hobShape;
  const sim::HobListShape plain;
  const std::pair<bool, const char *> checks[] = {
      {!f.failCreateHob.empty(), "faults.fail_create_hob"},
      {f.failInstallPpi, "faults.fail_install_ppi"},
      {f.failGetHobList, "faults.fail_get_hob_list"},
      {shape.phitType != plain.phitType || shape.phitLength != plain.phitLength ||
           !shape.leading.empty() || !shape.trailing.empty() || shape.endSkew != 0 ||
           shape.endFromPhit || shape.endRunsOn,
       "hob_list"},
  };
  std::string found;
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
                                " (faults of the simulated foundation's own services, or a HOB "
                                "list the core does not build)");
  }
  std::vector<uint8_t> out(sizeof(sip_bench::BoardInputs), 0);
  sip_bench::BoardInputs in{};
  in.signature = sip_bench::BoardInputsSignature;
  const bool config = board.platformConfig && !board.faults.platformConfigAbsent;
  in.flags = (config ? sip_bench::InstallPlatformConfig : 0) |
             (board.faults.variablePpiAbsent ? 0 : sip_bench::InstallVariablePpi) |
             (board.productVariable ? sip_bench::VariablePresent : 0) |
             (board.faults.failGetVariable ? sip_bench::VariableReadFails : 0);
  auto append = [&](const std::vector<uint8_t> &bytes) {
    out.resize((out.size() + 3) & ~size_t{3}, 0);
    const size_t at = out.size();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return static_cast<uint32_t>(at);
  };
  const std::vector<uint8_t> record = sim::PlatformConfigRecord(board);
  in.configOffset = append(record);
  in.configSize = static_cast<uint32_t>(record.size());
  const std::vector<uint8_t> variable = board.productVariable.value_or(std::vector<uint8_t>{});
  in.variableOffset = append(variable);
  in.variableSize = static_cast<uint32_t>(variable.size());
  in.reservationCount = static_cast<uint32_t>(board.smram.size());
  in.reservationOffset = static_cast<uint32_t>((out.size() + 3) & ~size_t{3});
  for (const sim::SmramReservation &r : board.smram) {
    const std::vector<uint8_t> data = sim::SmramReservationData(r);
    const uint32_t length = static_cast<uint32_t>(data.size());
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
  if (out.size() > sip_bench::BoardInputsCapacity) {
    throw std::invalid_argument("board '" + board.name + "': its inputs take " +
                                std::to_string(out.size()) + " bytes, more than the " +
                                std::to_string(sip_bench::BoardInputsCapacity) +
                                " the board producer carries");
  }
  std::memcpy(out.data(), &in, sizeof in);
  out.resize(sip_bench::BoardInputsCapacity, 0);
  return out;
}

void WriteBoardInputs(const BootVolume &volume, const std::vector<uint8_t> &inputs, uint8_t *to) {
  std::memcpy(to + volume.inputsOffset, inputs.data(), inputs.size());
  FixDataChecksum(to + volume.producerFile);
}

BootVolume BuildBootVolume(const std::vector<uint8_t> &producerPe32,
                           const std::vector<uint8_t> &moduleFfs, const std::string &moduleName,
                           uint32_t base) {
  std::vector<uint8_t> te;
  std::string error;
  if (!img::MakeTe(producerPe32, &te, &error)) {
    throw std::runtime_error("board producer: " + error);
  }
  if (moduleFfs.size() < img::FfsFileHeaderSize || Get24(&moduleFfs[20]) != moduleFfs.size()) {
    throw std::runtime_error(moduleName + ": not a firmware file (its size field is not its size)");
  }
  const std::vector<uint8_t> producer = img::MakeFfsFile(
      ProducerFileGuid, img::FileTypePeim,
      {img::MakeSection(img::SectionTe, te),
       img::MakeSection(SectionRaw, std::vector<uint8_t>(sip_bench::BoardInputsCapacity, 0)),
       img::MakeSection(img::SectionUserInterface, img::Utf16("BoardProducer"))});
  BootVolume v;
  v.base = base;
  if (!img::MakeFirmwareVolume({producer, moduleFfs}, img::VolumeOptions{}, &v.bytes, &error)) {
    throw std::runtime_error(moduleName + ": " + error);
  }
  const size_t first = FileNamed(v.bytes, producer);
  const Found p = Sections(v.bytes, first, "board producer");
  const Found m = Sections(v.bytes, FileNamed(v.bytes, moduleFfs), moduleName);
  v.producerFile = static_cast<uint32_t>(first);
  v.inputsOffset = static_cast<uint32_t>(p.raw);
  v.producer = Place(v.bytes, p, base, "board producer");
  v.module = Place(v.bytes, m, base, moduleName);
  return v;
}

}  // namespace emu
