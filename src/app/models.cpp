#include "app/models.h"

namespace xov {

Json PdfRect::to_dict() const {
  Json j = Json::object();
  j["x"] = x;
  j["y"] = y;
  j["width"] = width;
  j["height"] = height;
  return j;
}

Json Finding::to_dict() const {
  Json j = Json::object();
  j["id"] = id;
  j["type"] = type;
  j["text"] = text;
  j["masked"] = masked;
  j["page"] = page;
  j["rect"] = rect.to_dict();
  j["confidence"] = confidence;
  j["status"] = status;
  j["source"] = source;
  j["similarKey"] = similar_key;
  return j;
}

}  // namespace xov
