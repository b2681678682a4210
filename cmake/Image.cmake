# compile and link rules of the IA-32 image
