// One mapper of the shared library, reached through its exported functions
// only, as any host reaches it.
#ifndef KX_TOOLKIT_MAPPER_H_
#define KX_TOOLKIT_MAPPER_H_

#include <stdexcept>

#include "KX_IExpressionMapper.h"

namespace kx::toolkit {

class Mapper {
 public:
  Mapper() : mapper_(KX_IExpressionMapper_New(0)) {
    if (mapper_ == nullptr) throw std::runtime_error("cannot create a mapper");
  }
  ~Mapper() { KX_IExpressionMapper_Delete(mapper_); }
  Mapper(const Mapper&) = delete;
  Mapper& operator=(const Mapper&) = delete;

  KX_IExpressionMapper* operator->() const { return mapper_; }

 private:
  KX_IExpressionMapper* mapper_;
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_MAPPER_H_
